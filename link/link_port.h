#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Why an Open failed, in words a front end can act on, with the platform's
// own text for the rest.
enum class OpenFailureKind {
    None,
    Missing,     // no such device
    Busy,        // another program holds it
    Permission,  // the user may not open it
    Settings,    // not a serial port, or it refused the line settings / rate
    Other,
    // A device server over the network:
    BadName,       // not a well-formed rfc2217:// or tcp:// name
    HostNotFound,  // the name does not resolve
    Refused,       // nothing listens there, or the server turned the connection away
    NoAnswer,      // no connection, or no Telnet negotiation, within its bound
};

struct OpenFailure {
    OpenFailureKind kind = OpenFailureKind::None;
    std::string detail;  // the platform's words (strerror, FormatMessage, a resolver's answer)
    bool deviceServer = false;  // at a device server's port: the detail says what happened there
};

// The modem lines as the device reports them. A device that does not report
// them (a pseudo-terminal, a network port) says so; that is its answer, not a
// failure.
struct ModemLines {
    bool reported = false;
    bool dtr = false, rts = false;                       // ours
    bool cts = false, dsr = false, dcd = false, ri = false;  // the card's
};

// How a rate change on an open port went (LinkPort::changeRate).
enum class RateChange { Done, Unsupported, Failed };

// What a port can do besides moving bytes.
struct PortCapabilities {
    bool changesRate = false;  // sets a new rate on the open connection (changeRate)
    bool fixedRate = false;    // runs at a rate of its own: another is refused
};

// The outcome of one transfer. Gone means the device went away for good
// (adapter unplugged, connection closed): the link drops the port at once.
enum class PortIo { Ok, Gone };

// One open device behind the link: a serial port of this platform, or a
// device server's port over the network. A port only moves bytes; the link
// keeps the rules (staging, tracing, the drain's bound, what a loss means).
class LinkPort {
public:
    virtual ~LinkPort() = default;

    // Waits until `wanted` bytes arrived or `timeoutMs` passed; `got` says
    // how many arrived (none is Ok: a quiet line is not a lost one).
    virtual PortIo read(std::uint8_t* dest, int wanted, int timeoutMs, int& got) = 0;
    // Returns once the bytes have left (or `timeoutMs` passed).
    virtual PortIo write(const std::uint8_t* bytes, int count, int timeoutMs) = 0;
    virtual void clearDtr() = 0;
    virtual PortCapabilities capabilities() const { return {}; }
    // The lines as read back right after the port was opened and set.
    virtual ModemLines linesAtOpen() const { return {}; }
    // What protects the connection ("TLSv1.3 TLS_AES_256_GCM_SHA384"); empty when nothing does.
    virtual std::string securityAtOpen() const { return {}; }
    // Waits `timeoutMs` without taking input, but returns Gone at once when
    // the device goes away meanwhile (the fixed wait after a request, which
    // must not hide an unplug). A port that cannot watch for that just sleeps.
    virtual PortIo wait(int timeoutMs);
    // Asks the device to drop input it holds that has not reached us yet
    // (a device server's buffer); the link then drains what did.
    virtual void purgeInput() {}
    // Sets a new rate on the open port and drops what either direction
    // holds, keeping the connection: a device server's session, which a
    // reconnect would make it tear down and build again. Unsupported means
    // the link must close and reopen instead; Failed says why in `failure`,
    // as an open would (the port is then no use).
    virtual RateChange changeRate(int /*baud*/, OpenFailure& /*failure*/) { return RateChange::Unsupported; }
};

// COM<n>'s device on this platform when no RELAYCARD_COM<n> overrides it:
// \\.\COM<n> on Windows, COM1..12 only on Linux; empty for the rest.
std::string DefaultComDevice(int portNumber);

// What a user of this platform does about a refused permission on `device`
// ("add your user to the 'dialout' group ...", naming the device's group).
std::string PermissionAdvice(const std::string& device);
