#include <gtest/gtest.h>

#include <cstdlib>

#include "port_address.h"
#include "shown_text.h"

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

TEST(PortAddressParse, TakesComNumbersDevicePathsDeviceNamesAndDeviceServerPorts)
{
    struct Case {
        const char* text;
        int com;  // the COM number; 0 another kind; -1 refused
        const char* device;
        const char* problem;  // part of the refusal
    };
    const char* expected = "expected COM1..COM256, a device path, a device name (ttyUSB0), rfc2217://HOST:PORT, "
                           "tcp://HOST:PORT, rfc2217+tls://HOST:PORT or tcp+tls://HOST:PORT, got ";
#ifndef _WIN32
    unsetenv("RELAYCARD_COM13");
#endif
    const Case cases[] = {
        {"COM1", 1, "", ""}, {"com12", 12, "", ""}, {"Com5", 5, "", ""}, {"/dev/ttyUSB0", 0, "/dev/ttyUSB0", ""},
        {"./ttyX", 0, "./ttyX", ""}, {"\\\\.\\COM15", 0, "\\\\.\\COM15", ""}, {"COM0", -1, "", expected},
        {"COM257", -1, "", expected}, {"COM1000", -1, "", expected}, {"COM01", -1, "", expected},
        {"", -1, "", expected}, {"COM1 ", -1, "", expected}, {"..", -1, "", expected}, {"tty S0", -1, "", expected},
        {"rfc2217://10.0.0.5:4001", 0, "rfc2217://10.0.0.5:4001", ""},
        {"tcp://ups-room-2:7000", 0, "tcp://ups-room-2:7000", ""},
        {"rfc2217://10.0.0.5", -1, "", "no port after the host"}, {"tcp://h:4001/x", -1, "", "got tcp://h:4001/x"},
        // A password is never shown back.
        {"rfc2217://admin:s3cret@10.0.0.5:4001", -1, "",
         "a user or password before '@' is no part of a device server's address; expected rfc2217://HOST:PORT, "
         "tcp://HOST:PORT, rfc2217+tls://HOST:PORT or tcp+tls://HOST:PORT, got rfc2217://admin:***@10.0.0.5:4001"},
        {"tcp+tls://admin:s3cret:x@h:1", -1, "", "got tcp+tls://admin:***@h:1"},
#ifdef _WIN32
        {"CNCA0", 0, "\\\\.\\CNCA0", ""}, {"COM13", 13, "\\\\.\\COM13", ""}, {"com256", 256, "\\\\.\\COM256", ""},
#else
        {"COM", -1, "", expected}, {"COMX", -1, "", expected}, {"ttyS0", 0, "/dev/ttyS0", ""},
        {"ttyUSB7", 0, "/dev/ttyUSB7", ""},
        {"COM13", -1, "", "COM13 has no device of its own on this system (only COM1..COM12 have one here): set "
                          "RELAYCARD_COM13 to the device it means"},
        {"COM256", -1, "", "set RELAYCARD_COM256"},
#endif
    };
    for (const Case& c : cases) {
        std::string problem = "left over";
        const auto port = PortAddress::Parse(c.text, problem);
        if (c.com < 0) {
            EXPECT_FALSE(port) << c.text;
            EXPECT_NE(std::string::npos, problem.find(c.problem)) << c.text << ": " << problem;
            EXPECT_EQ(std::string::npos, problem.find("s3cret")) << problem;
            continue;
        }
        ASSERT_TRUE(port) << c.text << ": " << problem;
        EXPECT_EQ("", problem) << c.text;
        EXPECT_EQ(c.text, port->name());
        EXPECT_EQ(c.com, port->comNumber()) << c.text;
        if (c.com == 0 || *c.device) {
            EXPECT_EQ(c.device, port->device()) << c.text;
        }
    }
#ifndef _WIN32
    // Above COM12 a Linux COM number is what its override names.
    setenv("RELAYCARD_COM13", "/dev/pts/77", 1);
    std::string problem;
    const auto com13 = PortAddress::Parse("COM13", problem);
    ASSERT_TRUE(com13) << problem;
    EXPECT_EQ(13, com13->comNumber());
    EXPECT_EQ("/dev/pts/77", com13->device());
    unsetenv("RELAYCARD_COM13");
#endif
}

}  // namespace

// Text from outside shown as it stands, but for what a terminal would act on.
TEST(ShownText, EscapesControlsBidiAndBrokenUtf8AndNothingElse)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"M\xC3\xBCnchen \xE2\x82\xAC", "M\xC3\xBCnchen \xE2\x82\xAC"},
        {"\x1b[2J\x1b]0;x\x07", "\\e[2J\\e]0;x\\x07"},
        {"a\tb\r\n\x7F", "a\\x09b\\x0D\\x0A\\x7F"},
        {"\xC2\x9B" "31m", "\\u{009B}31m"},                                      // C1 CSI
        {"abc\xE2\x80\xAEgpj.exe", "abc\\u{202E}gpj.exe"},                     // right-to-left override
        {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", "\\u{2066}x\\u{2069}\\u{200F}"},  // isolates, a mark
        {"\xFF\xC3", "\\xFF\\xC3"},                                            // no UTF-8
        {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},                 // overlong, a surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, ShownText(c.text)) << c.shown;
}

namespace {

// The front ends name the device beside the port's name only when the name
// is another spelling of it.
TEST(PortAddressAlias, OnlyANameThatStandsForAnotherDeviceIsAnAlias)
{
    const struct {
        const char* text;
        bool alias;
    } cases[] = {
        {"/dev/ttyUSB0", false},
        {"rfc2217://10.0.0.5:4001", false},
        {"tcp+tls://ups-room-2:7000", false},
#ifndef _WIN32
        {"COM1", true},  // /dev/ttyS0
        {"ttyUSB7", true},
#endif
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto port = PortAddress::Parse(c.text, problem);
        ASSERT_TRUE(port) << c.text << ": " << problem;
        EXPECT_EQ(c.alias, port->isAlias()) << c.text;
    }
}

}  // namespace
