#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link_port.h"
#include "port_address.h"

// The serial link to the card: one port at a time, 8N1, no flow control,
// DTR low and RTS high, reads bounded by 10 ms per requested byte.
// Every operation blocks the caller until it is done.
//
// A device that goes away while open (an adapter pulled out, a hang-up, a
// failed write) is dropped at once: its name is free for the replugged
// device, every later operation fails fast and says Gone, and an Open that
// fails before one succeeds says the device was lost (lostBefore).
//
// Each operation returns what happened; nothing is left behind to be asked
// for afterwards.

// How an Open or a rate change ended: what was opened or tried, what it can
// do, and why it failed.
struct OpenResult {
    // What was opened or tried: a COM number resolved to its device.
    PortAddress address;
    // What the opened port can do; nothing when it did not open.
    PortCapabilities capabilities;
    // Why it did not open; kind None when it did.
    OpenFailure failure;
    // It did not open, and the device of the last successful Open had gone
    // away while it was held: the loss is still the news.
    bool lostBefore = false;

    bool opened() const { return failure.kind == OpenFailureKind::None; }
    explicit operator bool() const { return opened(); }
};

// How a read ended: whether bytes came, and whether the port is gone (the
// bytes that came before a loss are still delivered).
struct ReadOutcome {
    bool received = false;
    PortIo io = PortIo::Ok;

    explicit operator bool() const { return received; }
};

class TRIComm {
public:
    enum class Direction { Sent, Received, Drained };
    using Trace = std::function<void(Direction, const std::uint8_t*, int)>;
    // A successful Open, or a rate changed on the open connection (ChangeRate):
    // the device, its rate, the modem lines read back at the open and what
    // protects the connection (as Security()).
    enum class OpenKind { Opened, RateChanged };
    using OpenTrace = std::function<void(const std::string& device, int baud, const ModemLines&, OpenKind,
                                         const std::string& security)>;
    // A held port let go: closed, dropped by a failed rate change, or lost
    // because its device went away (`gone`).
    using CloseTrace = std::function<void(const std::string& device, bool gone)>;

    TRIComm() = default;
    ~TRIComm();
    TRIComm(const TRIComm&) = delete;
    TRIComm& operator=(const TRIComm&) = delete;

    // Opens the port at `baud`. A port still held is closed first; a failure
    // leaves no port open.
    OpenResult Open(const PortAddress& port, int baud);
    void Close();
    // The port of the last Open at `baud`: set on the open connection where
    // the port can (a device server's session stays, with its modem lines),
    // else closed and opened again. A failure leaves no port open and says
    // why as Open's does.
    OpenResult ChangeRate(int baud);
    // Returns once the bytes have been transmitted, at most 10 ms per byte.
    // Gone when no port is held after it: the device went away (nothing was
    // sent), or none was held.
    PortIo Write(const std::uint8_t* bytes, int count);
    // count: bytes wanted (1..1024) on entry, bytes received on return.
    // Not received, with count and dest untouched, when nothing arrived.
    ReadOutcome Read(std::uint8_t* dest, int& count);
    // The bytes a reply is complete at, judged from those so far (at most
    // the limit); a lower bound while its length is not yet known.
    using ReplyWanted = std::function<int(const std::uint8_t* bytes, int count)>;
    // Read's contract, but the read ends as soon as `wanted` says the reply
    // is complete, or timeoutMs after the call, whichever comes first. It
    // waits on the port, so a reply is taken the moment its last byte lands.
    ReadOutcome ReadReply(std::uint8_t* dest, int& count, int timeoutMs, const ReplyWanted& wanted);
    // Discards pending input until the line has been quiet for DrainQuietMs
    // (the rest of a reply whose read ended early arrives inside it); stops
    // after 1 s or 4096 bytes of a line that never falls quiet. Gone as
    // Write's.
    PortIo Drain();
    // The quiet that ends a drain at `baud`: an adapter's latency timer
    // (an FTDI holds bytes up to 16 ms) twice over, and two character times
    // (10 bits each) for the byte on the wire meanwhile.
    static int DrainQuietMs(int baud);
    void ClearDTR();
    // Sleeps `ms`; on a held port, wakes as soon as the device goes away and
    // lets it go (an unplug during the wait after a request is seen at once).
    // Bytes that arrive meanwhile are taken in and held for the next Read:
    // a device that goes away takes its queued input with it, and what came
    // before the loss is still the reply. Drain and Close drop them. Gone as
    // Write's.
    PortIo Wait(int ms);

    bool IsOpen() const { return PortHandle != nullptr; }
    // What protects the held port's connection ("TLSv1.3 TLS_AES_256_GCM_SHA384"), for the
    // open's trace; empty when nothing does or no port is held.
    std::string Security() const { return PortHandle ? PortHandle->securityAtOpen() : std::string(); }

    // Sees every byte written (once it has been transmitted), read and
    // drained (the CLI's --trace).
    void SetTrace(Trace trace) { trace_ = std::move(trace); }
    // Sees each request just before it goes to the port: once this has run,
    // the card may have it, whatever stops the program next.
    using BeforeSend = std::function<void(const std::uint8_t*, int)>;
    void SetBeforeSend(BeforeSend hook) { beforeSend_ = std::move(hook); }
    void SetOpenTrace(OpenTrace trace) { openTrace_ = std::move(trace); }
    void SetCloseTrace(CloseTrace trace) { closeTrace_ = std::move(trace); }

    static constexpr int StagingSize = 1024;
    static constexpr int ReadMsPerByte = 10;
    static constexpr int WriteMsPerByte = 10;
    static constexpr int DrainLimitMs = 1000;
    static constexpr int DrainLimitBytes = 4096;
    static constexpr int AdapterLatencyMs = 16;

private:
    bool readRaw(std::uint8_t* dest, int& count);
    int takeHeld(std::uint8_t* dest, int most);
    bool deliver(std::uint8_t* dest, int& count, int got);
    PortIo stillHeld() const { return PortHandle ? PortIo::Ok : PortIo::Gone; }
    OpenResult failed(OpenFailure failure);
    void lost();
    void letGo(bool gone);  // drops a held port, telling the close trace
    void trace(Direction direction, const std::uint8_t* bytes, int count) const;

    // The open device; null when no port is held.
    std::unique_ptr<LinkPort> PortHandle;
    std::uint8_t staging_[StagingSize];
    std::uint8_t held_[StagingSize];  // taken in by Wait, ahead of the port's input
    int heldCount_ = 0;
    Trace trace_;
    BeforeSend beforeSend_;
    OpenTrace openTrace_;
    CloseTrace closeTrace_;
    PortAddress lastAddress_;  // as the last Open was given it
    PortAddress opened_;       // resolved
    PortCapabilities capabilities_;
    int baud_ = 0;  // of the held port
    bool disconnected_ = false;
};
