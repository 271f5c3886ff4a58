#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out;
    std::string err;
};

// Runs a program (a path relative to this test program's folder, or
// absolute) to its end with its output collected. A run longer than
// timeoutSeconds is ended.
ProcessResult RunProcess(const std::vector<std::string>& args, int timeoutSeconds = 60);

// The folder of the running program, with a trailing backslash.
std::string ProgramFolder();
