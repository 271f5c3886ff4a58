#pragma once

#include <functional>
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
// The same, calling `started` with the program's process id as soon as it
// runs (a test that signals it from a thread of its own).
ProcessResult RunProcess(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, int timeoutSeconds,
                         const std::function<void(int pid)>& started);
