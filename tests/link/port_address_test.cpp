#include <gtest/gtest.h>

#include "port_address.h"

namespace {

struct UrlCase {
    const char* name;
    PortScheme scheme;
    const char* host;  // nullptr: refused
    const char* port;
    bool tls = false;
};

TEST(PortUrl, DeviceServerNamesAreParsedOrRefusedWithAReason)
{
    const UrlCase cases[] = {
        {"rfc2217://192.168.1.50:4001", PortScheme::Rfc2217, "192.168.1.50", "4001"},
        {"tcp://ups-room-2.example:7000", PortScheme::RawTcp, "ups-room-2.example", "7000"},
        {"RFC2217://host:1", PortScheme::Rfc2217, "host", "1"},
        {"rfc2217://[fe80::1]:2217", PortScheme::Rfc2217, "fe80::1", "2217"},
        {"rfc2217://[fe80::1%eth0]:4001", PortScheme::Rfc2217, "fe80::1%eth0", "4001"},
        {"tcp://[fe80::2%enp0s31f6]:23", PortScheme::RawTcp, "fe80::2%enp0s31f6", "23"},
        {"rfc2217://[fe80::1%]:4001", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://[fe80::1%eth0%1]:4001", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://[fe80::1%et h]:4001", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://host:065535", PortScheme::Rfc2217, "host", "65535"},
        {"rfc2217://host", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://:4001", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://host:0", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://host:65536", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://host:4001/x", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://host:4001?baud=9600", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://user@host:4001", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://[fe80::1:2217", PortScheme::Rfc2217, nullptr, nullptr},
        {"rfc2217://[fe80::1]", PortScheme::Rfc2217, nullptr, nullptr},
        {"tcp://a b:1", PortScheme::RawTcp, nullptr, nullptr},
        {"/dev/ttyUSB0", PortScheme::Serial, nullptr, nullptr},
        {"telnet://host:23", PortScheme::Serial, nullptr, nullptr},
        {"rfc2217+tls://ups-room-2:4001", PortScheme::Rfc2217, "ups-room-2", "4001", true},
        {"TCP+TLS://[fe80::1%eth0]:7000", PortScheme::RawTcp, "fe80::1%eth0", "7000", true},
        {"rfc2217+tls://host", PortScheme::Rfc2217, nullptr, nullptr, true},
        {"rfc2217+ssl://host:4001", PortScheme::Serial, nullptr, nullptr},
        {"tls://host:4001", PortScheme::Serial, nullptr, nullptr},
    };
    for (const UrlCase& c : cases) {
        EXPECT_EQ(c.scheme, SchemeOf(c.name)) << c.name;
        NetworkAddress address;
        const std::string problem = ParseNetworkAddress(c.name, address);
        if (c.host) {
            EXPECT_EQ("", problem) << c.name;
            EXPECT_EQ(c.host, address.host) << c.name;
            EXPECT_EQ(c.port, address.port) << c.name;
            EXPECT_EQ(c.tls, address.tls) << c.name;
        } else {
            EXPECT_NE("", problem) << c.name;
        }
    }
}

}  // namespace
