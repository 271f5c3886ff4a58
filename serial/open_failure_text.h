#pragma once

#include <string>

#include "link_port.h"

// One line that names the device and the cause of a failed open.
std::string OpenFailureText(const std::string& device, const OpenFailure& failure);
