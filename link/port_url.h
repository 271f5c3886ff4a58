#pragma once

#include <string>

// A port name that reaches a serial device server over the network:
//   rfc2217://HOST:PORT   Telnet with COM-PORT-OPTION: the tool sets the rate
//   tcp://HOST:PORT       raw bytes: the server's port runs at a fixed rate
// HOST is a name, an IPv4 address or an IPv6 address in brackets, with its
// zone when it is link-local ([fe80::1%eth0]).
enum class PortScheme { Serial, Rfc2217, RawTcp };

struct NetworkAddress {
    PortScheme scheme = PortScheme::Serial;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // decimal, 1..65535
};

// Serial for anything that does not start with one of the two schemes.
PortScheme SchemeOf(const std::string& name);

// Empty on success; otherwise what is wrong with the name.
std::string ParseNetworkAddress(const std::string& name, NetworkAddress& address);
