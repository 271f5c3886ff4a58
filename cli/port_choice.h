#pragma once

#include <optional>
#include <string>
#include <vector>

// --port: "COM1".."COM12" (any case), a device path such as /dev/ttyUSB0 or
// \\.\COM15, or a bare device name: "ttyUSB0" for /dev/ttyUSB0, or a
// /dev/serial/by-id basename; or a device server's port, rfc2217://HOST:PORT
// or tcp://HOST:PORT.
struct PortChoice {
    int position = 0;    // CB_COMPort position: COM number minus 1
    std::string device;  // set for a device path or name
    std::string name;    // as the user wrote it; labels the port's output
};

std::optional<PortChoice> ParsePortChoice(const std::string& text);

// Empty when `text` is a good --port value, else what is wrong with it.
std::string PortChoiceProblem(const std::string& text);

// The device the link will open for the choice.
std::string DeviceOf(const PortChoice& port);

// "COM1 and /dev/ttyS0 are the same port" when two choices reach one
// device; empty when every port is named once.
std::string RepeatedPort(const std::vector<PortChoice>& ports);

// --ports-from: one port a line; blank lines and lines starting with "#"
// are skipped, blanks around a name cut. On failure returns the reason.
std::string ReadPortsFile(const std::string& path, std::vector<std::string>& names);
