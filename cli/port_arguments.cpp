#include "port_arguments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "port_list.h"

std::string RepeatedPort(const std::vector<PortAddress>& ports)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (SameDeviceKey(ports[i].device()) != SameDeviceKey(ports[j].device()))
                continue;
            if (ports[i].name() == ports[j].name())
                return ports[i].name() + " is given twice";
            return ports[j].name() + " and " + ports[i].name() + " are the same port (" + ports[i].device() + ")";
        }
    }
    return {};
}

std::string ReadPortsFile(const std::string& path, std::vector<std::string>& names, std::vector<int>* lines)
{
    // The name is UTF-8 on every platform; on Windows u8path makes it the
    // wide name the system opens, so any letters reach the file.
    std::ifstream in(std::filesystem::u8path(path));
    if (!in)
        return path + ": cannot read: " + std::strerror(errno);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto last = line.find_last_not_of(" \t\r");
        names.push_back(line.substr(first, last - first + 1));
        if (lines)
            lines->push_back(number);
    }
    if (in.bad())
        return path + ": cannot read: " + std::strerror(errno);
    return {};
}
