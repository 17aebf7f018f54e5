#pragma once

#include <string>

// The sox command-line tool, an audio file writer independent of ours.
bool soxAvailable();
// Runs sox with the arguments (a shell command line after "sox"); true when
// it succeeded.
bool runSox(const std::string& arguments);
