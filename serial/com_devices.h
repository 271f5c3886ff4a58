#pragma once

#include <string>

// COM1..COM4 -> /dev/ttyS0..3, COM5..COM8 -> /dev/ttyUSB0..3,
// COM9..COM12 -> /dev/ttyACM0..3. RELAYCARD_COM<n> overrides one port.
// Empty for a number outside 1..12 with no override.
std::string ComDevicePath(int portNumber);

// A message that names the cause of a failed open ("permission denied: ...").
std::string OpenErrorText(const std::string& device, int error);
