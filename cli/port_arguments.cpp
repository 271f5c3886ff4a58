#include "port_arguments.h"

#include <cctype>
#include <unordered_map>

#include "plain_files.h"
#include "port_list.h"
#include "transports.h"
#include "shown_text.h"

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string RepeatedPort(const std::vector<PortAddress>& ports)
{
    // Each port's keys once: a path's key resolves links; a device server's
    // are its resolved addresses with its port, whatever the scheme's case
    // or TLS, so that 127.0.0.1, localhost and 127.1 meet. Linear in the
    // ports; each host is resolved once.
    std::unordered_map<std::string, std::size_t> first;
    std::unordered_map<std::string, std::vector<std::string>> hosts;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const PortAddress address = ports[i].resolved();
        std::vector<std::string> keys;
        std::string shown = ports[i].device();
        if (address.scheme() != PortScheme::Serial && address.networkProblem().empty()) {
            const NetworkAddress& server = address.network();
            const std::string host = Lower(server.host);
            auto [known, added] = hosts.try_emplace(host);
            if (added)
                known->second = DeviceServerAddresses(server.host);
            for (const std::string& at : known->second)
                keys.push_back("tcp " + at + " " + server.port);
            if (keys.empty())
                keys.push_back("tcp " + host + " " + server.port);
        } else {
            keys.push_back(SameDeviceKey(ports[i].device()));
        }
        for (const std::string& key : keys) {
            const auto seen = first.find(key);
            if (seen == first.end())
                continue;
            const PortAddress& earlier = ports[seen->second];
            if (ports[i].name() == earlier.name())
                return ShownText(ports[i].name()) + " is given twice";
            if (address.scheme() != PortScheme::Serial)
                shown = key.substr(4, key.rfind(' ') - 4) + " port " + address.network().port;
            return ShownText(earlier.name()) + " and " + ShownText(ports[i].name()) + " are the same port (" +
                   ShownText(shown) + ")";
        }
        for (const std::string& key : keys)
            first.emplace(key, i);
    }
    return {};
}

std::string ReadPortsFile(const std::string& path, std::vector<std::string>& names, std::vector<int>* lines)
{
    // Only a regular file, read to a bound: a FIFO is never waited on, a
    // device that never ends (/dev/zero) never read.
    std::string text;
    if (const std::string problem = ReadRegularFile(path, PortsFileLimit, text); !problem.empty())
        return path + ": " + problem;
    if (text.size() > PortsFileLimit)
        return path + ": larger than " + std::to_string(PortsFileLimit / (1024 * 1024)) +
               " MiB; a ports file names one port a line";
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);  // a byte order mark, as some Windows editors write
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (line.find('\0') != std::string::npos)
            return path + ":" + std::to_string(number) + ": a NUL byte; a ports file is text, one port a line";
        const auto firstChar = line.find_first_not_of(" \t\r");
        if (firstChar == std::string::npos || line[firstChar] == '#')
            continue;
        const auto last = line.find_last_not_of(" \t\r");
        names.push_back(line.substr(firstChar, last - firstChar + 1));
        if (lines)
            lines->push_back(number);
    }
    return {};
}
