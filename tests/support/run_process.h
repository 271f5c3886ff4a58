#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status; -1 when killed or not started
    std::string out;
    std::string err;
};

// Runs a program to its end with extra environment variables, collecting its
// stdout and stderr. A run longer than timeoutSeconds is killed.
ProcessResult RunProcess(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {},
                         int timeoutSeconds = 60);
