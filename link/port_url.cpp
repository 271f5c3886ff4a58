#include "port_url.h"

#include <cctype>

namespace {

struct SchemePrefix {
    const char* prefix;
    PortScheme scheme;
};
const SchemePrefix Schemes[] = {{"rfc2217://", PortScheme::Rfc2217}, {"tcp://", PortScheme::RawTcp}};

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool HostCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

}  // namespace

PortScheme SchemeOf(const std::string& name)
{
    for (const SchemePrefix& s : Schemes)
        if (StartsWithNoCase(name, s.prefix))
            return s.scheme;
    return PortScheme::Serial;
}

std::string ParseNetworkAddress(const std::string& name, NetworkAddress& address)
{
    const std::string expected = "expected rfc2217://HOST:PORT or tcp://HOST:PORT";
    address = {};
    std::string rest;
    for (const SchemePrefix& s : Schemes) {
        if (StartsWithNoCase(name, s.prefix)) {
            address.scheme = s.scheme;
            rest = name.substr(std::string(s.prefix).size());
        }
    }
    if (address.scheme == PortScheme::Serial)
        return expected;

    std::string host;
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            return "unclosed '[' in the host; " + expected;
        host = rest.substr(1, close - 1);
        // A link-local address needs its zone, the interface it is reached
        // through: [fe80::1%eth0], as the resolver takes it.
        const std::size_t percent = host.find('%');
        const std::string zone = percent == std::string::npos ? std::string() : host.substr(percent + 1);
        if (percent != std::string::npos && (zone.empty() || zone.size() > 64))
            return "no zone after '%' in '" + host + "' (write it as [fe80::1%eth0])";
        for (char c : zone)
            if (!HostCharacter(c))
                return "'" + zone + "' is not an interface name";
        for (char c : host.substr(0, percent))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return "'" + host + "' is not an IPv6 address";
        colon = close + 1;
        if (colon >= rest.size() || rest[colon] != ':')
            return "no port after the host; " + expected;
    } else {
        colon = rest.find(':');
        if (colon == std::string::npos)
            return "no port after the host; " + expected;
        host = rest.substr(0, colon);
        for (char c : host)
            if (!HostCharacter(c))
                return "'" + host + "' is not a host name or address; " + expected;
    }
    if (host.empty() || host.size() > 253)
        return "no host; " + expected;

    const std::string port = rest.substr(colon + 1);
    long number = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return "port '" + port + "' is not a number from 1 to 65535";
        number = number * 10 + (c - '0');
        if (number > 65535)
            break;
    }
    if (port.empty() || number < 1 || number > 65535)
        return "port '" + port + "' is not a number from 1 to 65535";
    address.host = host;
    address.port = std::to_string(number);
    return {};
}
