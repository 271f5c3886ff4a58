#pragma once

#include <string>

#include "link_port.h"

// One line that names the device and the cause of a failed open.
std::string OpenFailureText(const std::string& device, const OpenFailure& failure);

// The cause alone, for a line that already starts with the port's name
// ("/dev/ttyS7: no such device").
std::string OpenFailureCause(const std::string& device, const OpenFailure& failure);
