#include "port_address.h"

#include <cctype>
#include <cstdlib>

#include "environment.h"
#include "link_port.h"
#include "port_list.h"
#include "shown_text.h"

namespace {

std::string Expected()
{
    return "expected COM1..COM256, a device path, a device name (ttyUSB0), " + DeviceServerForms();
}

// "COM" and digits, any case.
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

PortAddress PortAddress::Com(int number)
{
    PortAddress address;
    address.number_ = number;
    address.name_ = ComName(number);
    return address;
}

PortAddress PortAddress::Device(const std::string& device)
{
    PortAddress address;
    address.number_ = 0;
    address.name_ = device;
    address.device_ = device;
    if (SchemeOf(device) == PortScheme::Serial) {
        address.kind_ = Kind::Device;
    } else {
        address.kind_ = Kind::Network;
        address.networkProblem_ = ParseNetworkAddress(device, address.network_);
        if (address.network_.tls)
            address.network_.tlsFiles = TlsFilesFromEnvironment();
    }
    return address;
}

std::optional<PortAddress> PortAddress::Parse(const std::string& text, std::string& problem)
{
    problem.clear();
    if (SchemeOf(text) != PortScheme::Serial) {
        PortAddress address = Device(text);
        if (!address.networkProblem_.empty()) {
            problem = address.networkProblem_ + ", got " + ShownText(WithoutPassword(text));
            return std::nullopt;
        }
        return address;
    }
    // A path: /dev/ttyUSB0, or \\.\COM15 on Windows.
    if (text.find_first_of("/\\") != std::string::npos)
        return Device(text);
    if (LooksLikeCom(text)) {
        const int number = ComNumberOf(text);
        if (number == 0) {
            problem = Expected() + ", got " + ShownText(text);
            return std::nullopt;
        }
        if (ComDevicePath(number).empty()) {
            problem = ComName(number) +
                      " has no device of its own on this system (only COM1..COM12 have one here): set " +
                      ComOverrideVariable(number) + " to the device it means";
            return std::nullopt;
        }
        PortAddress address = Com(number);
        address.name_ = text;
        return address;
    }
    const std::string device = DeviceForPortName(text);
    if (device.empty()) {
        problem = Expected() + ", got " + ShownText(text);
        return std::nullopt;
    }
    PortAddress address = Device(device);
    address.name_ = text;
    return address;
}

PortAddress PortAddress::resolved() const { return kind_ == Kind::Com ? Device(device()) : *this; }

std::string PortAddress::device() const { return kind_ == Kind::Com ? ComDevicePath(number_) : device_; }

std::string PortAddress::deviceVariable() const
{
    if (kind_ != Kind::Com || ComOverride(number_).empty())
        return {};
    return ComOverrideVariable(number_);
}

bool PortAddress::isAlias() const
{
    const std::string opened = device();
    return !opened.empty() && opened != name_;
}

std::string ComName(int portNumber) { return "COM" + std::to_string(portNumber); }

std::string ComOverrideVariable(int portNumber) { return "RELAYCARD_COM" + std::to_string(portNumber); }

void SerialPortInfo::reachedBy(int number)
{
    comNumber = number;
    comVia = ComOverride(number).empty() ? ComVia::Mapping : ComVia::Variable;
}

std::string SerialPortInfo::comViaName() const
{
    switch (comVia) {
    case ComVia::None: return {};
    case ComVia::Mapping: return "mapping";
    case ComVia::Variable: return ComOverrideVariable(comNumber);
    }
    return {};
}

int ComNumberOf(const std::string& text)
{
    if (!LooksLikeCom(text) || text[3] == '0' || text.size() > 6)
        return 0;
    const int number = std::atoi(text.c_str() + 3);
    return number >= 1 && number <= ComPortCount ? number : 0;
}

std::string ComOverride(int portNumber) { return EnvironmentValue(ComOverrideVariable(portNumber)); }

std::string ComDevicePath(int portNumber)
{
    std::string override = ComOverride(portNumber);
    return override.empty() ? DefaultComDevice(portNumber) : override;
}

// Device server names.

namespace {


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

std::string WithoutPassword(const std::string& name)
{
    const std::size_t start = name.find("://");
    const std::size_t at = name.rfind('@');
    if (start == std::string::npos || at == std::string::npos || at < start)
        return name;
    const std::size_t colon = name.find(':', start + 3);
    if (colon == std::string::npos || colon > at)
        return name;
    return name.substr(0, colon + 1) + "***" + name.substr(at);
}

const std::vector<SchemeRow>& PortSchemes()
{
    static const std::vector<SchemeRow> rows = {
        {"rfc2217://", PortScheme::Rfc2217, false, "sets the rate"},
        {"tcp://", PortScheme::RawTcp, false, "fixed 2400 baud"},
        {"rfc2217+tls://", PortScheme::Rfc2217, true, "rfc2217:// in TLS"},
        {"tcp+tls://", PortScheme::RawTcp, true, "tcp:// in TLS"},
    };
    return rows;
}

const char* SchemePrefix(PortScheme scheme, bool tls)
{
    for (const SchemeRow& s : PortSchemes())
        if (s.scheme == scheme && s.tls == tls)
            return s.prefix;
    return "";
}

std::string DeviceServerForms(bool withNotes)
{
    const std::vector<SchemeRow>& rows = PortSchemes();
    std::string forms;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        forms += i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ";
        forms += std::string(rows[i].prefix) + "HOST:PORT";
        if (withNotes)
            forms += std::string(" (") + rows[i].note + ")";
    }
    return forms;
}

PortScheme SchemeOf(const std::string& name)
{
    for (const SchemeRow& s : PortSchemes())
        if (StartsWithNoCase(name, s.prefix))
            return s.scheme;
    return PortScheme::Serial;
}

std::string ParseNetworkAddress(const std::string& name, NetworkAddress& address)
{
    const std::string expected = "expected " + DeviceServerForms();
    address = {};
    std::string rest;
    for (const SchemeRow& s : PortSchemes()) {
        if (StartsWithNoCase(name, s.prefix)) {
            address.scheme = s.scheme;
            address.tls = s.tls;
            rest = name.substr(std::string(s.prefix).size());
        }
    }
    if (address.scheme == PortScheme::Serial)
        return expected;
    // Not quoted back: what stands before the '@' may be a password.
    if (rest.find('@') != std::string::npos)
        return "a user or password before '@' is no part of a device server's address; " + expected;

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
