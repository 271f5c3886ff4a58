#pragma once

#include <string>

#include "link_port.h"

// COM<n>'s device: RELAYCARD_COM<n> when set, else the platform's own name
// (on Linux COM1..4 -> /dev/ttyS0..3, COM5..8 -> /dev/ttyUSB0..3,
// COM9..12 -> /dev/ttyACM0..3; on Windows \\.\COM<n>). Empty for a number
// outside 1..12 with no override.
std::string ComDevicePath(int portNumber);

// RELAYCARD_COM<n>'s value in UTF-8, empty when it is unset or empty.
std::string ComOverride(int portNumber);

// One line that names the device and the cause of a failed open.
std::string OpenFailureText(const std::string& device, const OpenFailure& failure);
