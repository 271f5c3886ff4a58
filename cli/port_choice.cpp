#include "port_choice.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "com_devices.h"
#include "port_list.h"
#include "port_url.h"

namespace {

bool LooksLikeCom(const std::string& text)
{
    if (text.size() < 4)
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return false;
    for (std::size_t i = 3; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

}  // namespace

std::optional<PortChoice> ParsePortChoice(const std::string& text)
{
    if (SchemeOf(text) != PortScheme::Serial) {
        NetworkAddress address;
        if (!ParseNetworkAddress(text, address).empty())
            return std::nullopt;
        return PortChoice{0, text, text};
    }
    // A path: /dev/ttyUSB0, or \\.\COM15 on Windows.
    if (text.find_first_of("/\\") != std::string::npos)
        return PortChoice{0, text, text};
    if (LooksLikeCom(text)) {
        if (text.size() > 5 || text[3] == '0')
            return std::nullopt;
        const int number = std::stoi(text.substr(3));
        if (number < 1 || number > 12)
            return std::nullopt;
        return PortChoice{number - 1, {}, text};
    }
    const std::string device = DeviceForPortName(text);
    if (device.empty())
        return std::nullopt;
    return PortChoice{0, device, text};
}

std::string DeviceOf(const PortChoice& port)
{
    return port.device.empty() ? ComDevicePath(port.position + 1) : port.device;
}

std::string RepeatedPort(const std::vector<PortChoice>& ports)
{
    for (std::size_t i = 0; i < ports.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (SameDeviceKey(DeviceOf(ports[i])) != SameDeviceKey(DeviceOf(ports[j])))
                continue;
            if (ports[i].name == ports[j].name)
                return ports[i].name + " is given twice";
            return ports[j].name + " and " + ports[i].name + " are the same port (" + DeviceOf(ports[i]) + ")";
        }
    }
    return {};
}

std::string ReadPortsFile(const std::string& path, std::vector<std::string>& names)
{
    std::ifstream in(path);
    if (!in)
        return path + ": cannot read: " + std::strerror(errno);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto last = line.find_last_not_of(" \t\r");
        names.push_back(line.substr(first, last - first + 1));
    }
    if (in.bad())
        return path + ": cannot read: " + std::strerror(errno);
    return {};
}

std::string PortChoiceProblem(const std::string& text)
{
    NetworkAddress address;
    if (SchemeOf(text) != PortScheme::Serial)
        return ParseNetworkAddress(text, address);
    return ParsePortChoice(text) ? ""
                                 : "expected COM1..COM12, a device path, a device name (ttyUSB0), "
                                   "rfc2217://HOST:PORT or tcp://HOST:PORT";
}
