#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tls_files.h"

// A port name that reaches a serial device server over the network:
//   rfc2217://HOST:PORT   Telnet with COM-PORT-OPTION: the tool sets the rate
//   tcp://HOST:PORT       raw bytes: the server's port runs at a fixed rate
//   rfc2217+tls://, tcp+tls://   the same inside TLS
// HOST is a name, an IPv4 address or an IPv6 address in brackets, with its
// zone when it is link-local ([fe80::1%eth0]). Serial is every other name.
enum class PortScheme { Serial, Rfc2217, RawTcp };

// One row a scheme a port name may start with: the one table the parser, the
// refusals and every text that lists the schemes read.
struct SchemeRow {
    const char* prefix;  // "rfc2217://"
    PortScheme scheme;
    bool tls;
    const char* note;  // what it does, for a help text: "sets the rate"
};
// Every row, the plain schemes first.
const std::vector<SchemeRow>& PortSchemes();

// "rfc2217://", "tcp://", "rfc2217+tls://", "tcp+tls://"; empty for Serial.
const char* SchemePrefix(PortScheme scheme, bool tls = false);

// Every scheme's form for a sentence: "rfc2217://HOST:PORT, ..., or
// tcp+tls://HOST:PORT", each with its note in brackets when asked.
std::string DeviceServerForms(bool withNotes = false);

// A port's name fit to show: a password in "scheme://user:password@..."
// becomes "***".
std::string WithoutPassword(const std::string& name);

struct NetworkAddress {
    PortScheme scheme = PortScheme::Serial;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // decimal, 1..65535
    bool tls = false;
    TlsFiles tlsFiles;  // what a TLS session trusts and shows; not parsed from the name
};

// Serial for anything that does not start with one of the schemes.
PortScheme SchemeOf(const std::string& name);

// Empty on success; otherwise what is wrong with the name.
std::string ParseNetworkAddress(const std::string& name, NetworkAddress& address);

// COM1..COM256, as Windows numbers its ports. On Windows each is \\.\COM<n>;
// on Linux COM1..12 have a device of their own (DefaultComDevice) and the
// rest only what RELAYCARD_COM<n> names.
constexpr int ComPortCount = 256;

// Where the card is: what the operator gave, resolved once by a front end and
// then carried as it is down to the link. Three kinds:
//   a COM number   COM<n>, its device from RELAYCARD_COM<n> or the platform
//   a device       a path (/dev/ttyUSB0, \\.\COM15) or a bare device name
//                  (ttyUSB0, a /dev/serial/by-id name)
//   a device server's port, rfc2217://HOST:PORT or tcp://HOST:PORT, or
//                  either inside TLS (rfc2217+tls://, tcp+tls://), whose
//                  files come from RELAYCARD_TLS_CA/CERT/KEY unless a front
//                  end sets them (setTlsFiles)
class PortAddress {
public:
    enum class Kind { Com, Device, Network };

    // COM1.
    PortAddress() = default;
    // COM<number>; the caller keeps it within 1..ComPortCount.
    static PortAddress Com(int number);
    // A device path or a device server's URL taken as it is (a listed port,
    // a test's pty). A malformed URL is refused when it is opened.
    static PortAddress Device(const std::string& device);

    // What an operator typed (--port, the window's "Other..."). Refused with
    // the reason in `problem`.
    static std::optional<PortAddress> Parse(const std::string& text, std::string& problem);

    Kind kind() const { return kind_; }
    // n of COM<n>; 0 for the other kinds.
    int comNumber() const { return kind_ == Kind::Com ? number_ : 0; }
    // As the operator gave it: "COM5", "ttyUSB0", "/dev/ttyUSB0", a URL.
    const std::string& name() const { return name_; }
    // What the link opens: COM<n>'s device (looked up now, so a changed
    // RELAYCARD_COM<n> counts), the device path, or the URL. Empty for a COM
    // number with no device on this platform.
    std::string device() const;
    // "RELAYCARD_COM3" when that variable gave this COM number its device
    // (looked up now, as device() is); empty otherwise.
    std::string deviceVariable() const;
    // Whether the name is another spelling of the device it opens (COM5 for
    // /dev/ttyUSB0, ttyUSB0, a by-id name): a front end then names the
    // device beside it. Never for a device server's URL or a full path.
    bool isAlias() const;

    // A device server's address, parsed; scheme Serial for the other kinds
    // and for a malformed URL, whose fault networkProblem() gives.
    const NetworkAddress& network() const { return network_; }
    // Which transport opens it: Serial for a COM number and a device.
    PortScheme scheme() const { return network_.scheme; }
    // What the link opens: a COM number as its device, looked up now (its
    // RELAYCARD_COM<n> may name a device server); the other kinds as they are.
    PortAddress resolved() const;
    const std::string& networkProblem() const { return networkProblem_; }
    // The files a TLS port is opened with, the command line's over the environment's.
    void setTlsFiles(const TlsFiles& files) { network_.tlsFiles = files; }

    bool operator==(const PortAddress& other) const
    {
        return kind_ == other.kind_ && number_ == other.number_ && name_ == other.name_;
    }
    bool operator!=(const PortAddress& other) const { return !(*this == other); }

private:
    Kind kind_ = Kind::Com;
    int number_ = 1;
    std::string name_ = "COM1";
    std::string device_;  // Device and Network
    NetworkAddress network_;
    std::string networkProblem_;
};

// COM<n>'s device: RELAYCARD_COM<n> when set, else the platform's own name
// (on Linux COM1..4 -> /dev/ttyS0..3, COM5..8 -> /dev/ttyUSB0..3,
// COM9..12 -> /dev/ttyACM0..3; on Windows \\.\COM<n>). Empty when there is
// neither.
std::string ComDevicePath(int portNumber);

// "COM<n>".
std::string ComName(int portNumber);

// "RELAYCARD_COM<n>".
std::string ComOverrideVariable(int portNumber);

// RELAYCARD_COM<n>'s value in UTF-8, empty when it is unset or empty.
std::string ComOverride(int portNumber);

// n for "COM<n>" (any case, no leading zero, 1..ComPortCount), else 0.
int ComNumberOf(const std::string& text);
