#include "port_choice.h"

#include <cctype>

std::optional<PortChoice> ParsePortChoice(const std::string& text)
{
    // A path: /dev/ttyUSB0, or \\.\COM15 on Windows.
    if (text.find_first_of("/\\") != std::string::npos)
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
