#pragma once

#include <string>
#include <vector>

#include "port_address.h"

// "COM1 and /dev/ttyS0 are the same port" when two ports reach one device;
// empty when every port is named once.
std::string RepeatedPort(const std::vector<PortAddress>& ports);

// The most a ports file may hold: some 30,000 lines of device servers' names.
inline constexpr std::size_t PortsFileLimit = 1024 * 1024;

// --ports-from: one port a line; blank lines and lines starting with "#"
// are skipped, blanks around a name cut, a UTF-8 byte order mark dropped; a
// NUL byte or more than PortsFileLimit bytes is refused, and anything but a
// regular file (a FIFO, a device) without waiting on it. Each name's line number goes to
// `lines` when given, for a refusal that points into the file. On failure
// returns the reason.
std::string ReadPortsFile(const std::string& path, std::vector<std::string>& names,
                          std::vector<int>* lines = nullptr);
