#pragma once

#include <optional>
#include <string>

// --port: "COM1".."COM12" (any case), a device path such as /dev/ttyUSB0, or
// a device server's port, rfc2217://HOST:PORT or tcp://HOST:PORT.
struct PortChoice {
    int position = 0;    // CB_COMPort position: COM number minus 1
    std::string device;  // set for a device path or a device server's port
};

std::optional<PortChoice> ParsePortChoice(const std::string& text);

// Empty when `text` is a good --port value, else what is wrong with it.
std::string PortChoiceProblem(const std::string& text);
