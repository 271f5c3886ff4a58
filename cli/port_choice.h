#pragma once

#include <optional>
#include <string>

// --port: "COM1".."COM12" (any case) or a device path such as /dev/ttyUSB0.
struct PortChoice {
    int position = 0;    // CB_COMPort position: COM number minus 1
    std::string device;  // set for a device path
};

std::optional<PortChoice> ParsePortChoice(const std::string& text);

// The command flow opens ports by COM number. A device path is reached by
// pointing COM1's override at it for this process only.
void ApplyPortChoice(const PortChoice& choice);
