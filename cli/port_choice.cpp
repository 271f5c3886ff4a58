#include "port_choice.h"

#include <cctype>

#include "port_url.h"

std::optional<PortChoice> ParsePortChoice(const std::string& text)
{
    if (SchemeOf(text) != PortScheme::Serial) {
        NetworkAddress address;
        if (!ParseNetworkAddress(text, address).empty())
            return std::nullopt;
        return PortChoice{0, text};
    }
    if (text.find('/') != std::string::npos)
        return PortChoice{0, text};
    if (text.size() < 4 || text.size() > 5)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return std::nullopt;
    int number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
        number = number * 10 + (text[i] - '0');
    }
    if (number < 1 || number > 12 || text[3] == '0')
        return std::nullopt;
    return PortChoice{number - 1, {}};
}

std::string PortChoiceProblem(const std::string& text)
{
    NetworkAddress address;
    if (SchemeOf(text) != PortScheme::Serial)
        return ParseNetworkAddress(text, address);
    return ParsePortChoice(text) ? "" : "expected COM1..COM12, a device path, rfc2217://HOST:PORT or tcp://HOST:PORT";
}
