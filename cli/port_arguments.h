#pragma once

#include <string>
#include <vector>

#include "port_address.h"

// "COM1 and /dev/ttyS0 are the same port" when two ports reach one device;
// empty when every port is named once.
std::string RepeatedPort(const std::vector<PortAddress>& ports);

// --ports-from: one port a line; blank lines and lines starting with "#"
// are skipped, blanks around a name cut. Each name's line number goes to
// `lines` when given, for a refusal that points into the file. On failure
// returns the reason.
std::string ReadPortsFile(const std::string& path, std::vector<std::string>& names,
                          std::vector<int>* lines = nullptr);
