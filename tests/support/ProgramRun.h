#pragma once

#include <string>
#include <vector>

// A program run to its end from a test or a benchmark, as a user runs it.
struct ProgramRun {
    int status = -1; // its exit status; -1 when it did not exit
    long maxRssKb = 0; // its peak resident memory
    double seconds = 0.0;
    bool killed = false; // it ran past its time limit and was ended
};

// Runs argv (the program's path first) and waits for it; its standard output
// and error go to the files named, or nowhere when a name is empty. Given a
// time limit (seconds above 0), a program still running then is killed.
ProgramRun runProgram(std::vector<std::string> argv, const std::string& outFile = {}, const std::string& errFile = {},
                      double timeLimitSeconds = 0.0);
