#pragma once

#include <string>
#include <vector>

// Runs a program (looked up in PATH when the name has no slash) to its end
// with stdout and stderr thrown away. Returns its exit status, or -1 when it
// did not start or did not exit by itself.
int RunQuiet(const std::vector<std::string>& args);
