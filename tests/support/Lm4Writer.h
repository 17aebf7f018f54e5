#pragma once

#include <string>
#include <vector>

// Writes LM4 kit scripts for tests: every item followed by a comma, one
// pad record per line.
struct Lm4TestPad {
    std::string sample;
    int rootKey = 36;
    int lowVelocity = 1;
    int highVelocity = 127;
    int lowKey = 36;
    int highKey = 36;
    int voiceGroup = 0;
    int voices = 1;
};

std::string lm4Script(const std::string& kitName, const std::string& sampleFolder, const std::vector<Lm4TestPad>& pads,
                      bool terminated = true);
