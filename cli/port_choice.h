#pragma once

#include <optional>
#include <string>

// --port: "COM1".."COM12" (any case) or a device path such as /dev/ttyUSB0
// or \\.\COM15.
struct PortChoice {
    int position = 0;    // CB_COMPort position: COM number minus 1
    std::string device;  // set for a device path
};

std::optional<PortChoice> ParsePortChoice(const std::string& text);
