// A device server's serial port as a LinkPort: the socket moves the bytes,
// the Telnet codec frames them, this file holds the RFC 2217 session.
#include "network_port.h"
#include "deadline.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "net_socket.h"
#include "telnet_codec.h"
#include "tls_stream.h"

namespace {

using telnet::Bytes;

// Input that has come off the socket but not yet been read; bounded, as a
// driver's queue is.
constexpr std::size_t MaxPending = 4096;
constexpr int ChunkSize = 512;
constexpr int ControlSendMs = 200;

class NetworkPort final : public LinkPort {
public:
    NetworkPort(std::unique_ptr<NetStream> socket, bool telnet) : socket_(std::move(socket))
    {
        if (telnet)
            codec_.emplace(std::set<std::uint8_t>{telnet::OptComPort, telnet::OptBinary, telnet::OptSuppressGoAhead},
                           std::set<std::uint8_t>{telnet::OptBinary, telnet::OptSuppressGoAhead});
    }

    bool negotiate(int baud, OpenFailure& failure);
    bool turnedAway(int timeoutMs, OpenFailure& failure);
    // Not a byte came from the server.
    bool heardNothing() const { return codec_ && !codec_->heardCommand() && pending_.empty(); }

    // RFC 2217 sets the rate; a raw port runs at the server's.
    PortCapabilities capabilities() const override { return {codec_.has_value(), !codec_.has_value()}; }

    // The session stays: a new rate on the server's port, then both
    // directions purged, so nothing sent or received at the old rate is
    // taken as a reply at the new one.
    RateChange changeRate(int baud, OpenFailure& failure) override
    {
        if (!codec_)
            return RateChange::Unsupported;
        if (gone_) {
            failure = {OpenFailureKind::Refused, closedText()};
            return RateChange::Failed;
        }
        return setRate(baud, true, failure) && purgeBoth(failure) ? RateChange::Done : RateChange::Failed;
    }

    PortIo read(std::uint8_t* dest, int wanted, int timeoutMs, int& got) override
    {
        const auto deadline = DeadlineIn(timeoutMs);
        got = 0;
        for (;;) {
            const int take = std::min(wanted - got, static_cast<int>(pending_.size()));
            std::copy(pending_.begin(), pending_.begin() + take, dest + got);
            pending_.erase(pending_.begin(), pending_.begin() + take);
            got += take;
            if (got == wanted)
                return PortIo::Ok;
            if (gone_)
                return PortIo::Gone;
            if (Clock::now() >= deadline)
                return PortIo::Ok;  // the deadline: what came is the answer
            pump(MsLeft(deadline));
        }
    }

    PortIo write(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        if (gone_)
            return PortIo::Gone;
        const auto deadline = DeadlineIn(timeoutMs);
        const Bytes wire = codec_ ? telnet::EscapeData(bytes, static_cast<std::size_t>(count))
                                  : Bytes(bytes, bytes + count);
        const NetStream::Io io = socket_->send(wire.data(), static_cast<int>(wire.size()), timeoutMs);
        if (io == NetStream::Io::Closed) {
            gone_ = true;
            return PortIo::Gone;
        }
        // The reply time starts when the server has the request.
        if (io == NetStream::Io::Ok)
            socket_->waitAcknowledged(MsLeft(deadline));
        return PortIo::Ok;
    }

    // Takes what comes meanwhile into the pending input, so a closed
    // connection is seen at once.
    PortIo wait(int timeoutMs) override
    {
        return waitUntil(timeoutMs, [] { return false; }) == NetStream::Io::Closed ? PortIo::Gone : PortIo::Ok;
    }

    std::string securityAtOpen() const override { return socket_->security(); }

    void clearDtr() override
    {
        if (codec_)
            sendControl(telnet::ComPortRequest(telnet::SetControl, {telnet::ControlDtrOff}));
    }

    // Asks the server to drop what its port received and has not sent on, and
    // waits a little for its answer; what came before that answer is stale
    // and left for the link's drain.
    void purgeInput() override
    {
        if (!codec_ || gone_)
            return;
        const unsigned before = acks(telnet::PurgeData);
        sendControl(telnet::ComPortRequest(telnet::PurgeData, {telnet::PurgeReceive}));
        waitUntil(PurgeAckTimeoutMs, [&] { return acks(telnet::PurgeData) > before; });
    }

private:
    bool setRate(int baud, bool inSession, OpenFailure& failure);
    bool purgeBoth(OpenFailure& failure);
    std::string closedText() const
    {
        const std::string reason = socket_->closeReason();
        return reason.empty() ? "the device server closed the connection" + serverWords() : reason;
    }

    // A server that turns a client away often says why in plain text first
    // ("Port's device already in use"): quoted, printable characters only.
    std::string serverWords() const
    {
        // A TLS alert record: content type 21, then version 3.x.
        if (pending_.size() >= 3 && pending_[0] == 0x15 && pending_[1] == 0x03 && pending_[2] <= 0x04)
            return " with a TLS alert: it is a TLS port, so name it rfc2217+tls:// or tcp+tls://";
        std::string words;
        for (std::uint8_t b : pending_) {
            if (b >= 0x20 && b < 0x7F && words.size() < 80)
                words += static_cast<char>(b);
            else if (!words.empty() && words.back() != ' ')
                words += ' ';
        }
        while (!words.empty() && words.back() == ' ')
            words.pop_back();
        return words.empty() ? " (is its port in use by another client?)" : ": \"" + words + "\"";
    }

    unsigned acks(std::uint8_t command) const { return codec_->sub(command + telnet::ServerOffset).count; }
    const Bytes& ackValue(std::uint8_t command) const { return codec_->sub(command + telnet::ServerOffset).value; }

    // Takes what the socket has within `timeoutMs` (Telnet answers go back at once).
    NetStream::Io pump(int timeoutMs)
    {
        std::uint8_t chunk[ChunkSize];
        int got = 0;
        const NetStream::Io io = socket_->receive(chunk, ChunkSize, timeoutMs, got);
        if (io == NetStream::Io::Closed)
            gone_ = true;
        if (io != NetStream::Io::Ok)
            return io;
        if (!codec_) {
            pending_.insert(pending_.end(), chunk, chunk + got);
        } else {
            Bytes reply;
            codec_->receive(chunk, static_cast<std::size_t>(got), pending_, reply);
            if (!reply.empty())
                sendControl(reply);
        }
        if (pending_.size() > MaxPending)
            pending_.erase(pending_.begin(), pending_.end() - MaxPending);
        return io;
    }

    template <typename Done>
    NetStream::Io waitUntil(int timeoutMs, Done done)
    {
        const auto deadline = DeadlineIn(timeoutMs);
        while (!done()) {
            if (gone_)
                return NetStream::Io::Closed;
            if (Clock::now() >= deadline)
                return NetStream::Io::Timeout;
            pump(MsLeft(deadline));
        }
        return NetStream::Io::Ok;
    }

    void sendControl(const Bytes& bytes)
    {
        if (!gone_ && socket_->send(bytes.data(), static_cast<int>(bytes.size()), ControlSendMs) ==
                          NetStream::Io::Closed)
            gone_ = true;
    }

    std::unique_ptr<NetStream> socket_;
    std::optional<telnet::Codec> codec_;
    Bytes pending_;
    bool gone_ = false;
};

std::string Ms(int ms) { return std::to_string(ms) + " ms"; }

// Telnet options, then the line settings, then a purge: the server must take
// COM-PORT-OPTION and binary mode both ways, and confirm the rate; the other
// settings are checked when answered and not waited for (a server need not
// answer what its port cannot do: ser2net leaves DTR and RTS on a pty unanswered).
bool NetworkPort::negotiate(int baud, OpenFailure& failure)
{
    using telnet::Codec;
    sendControl(codec_->start());
    const auto answered = [&] {
        return codec_->localAnswer(telnet::OptComPort) != Codec::Answer::Pending &&
               codec_->localAnswer(telnet::OptBinary) != Codec::Answer::Pending &&
               codec_->remoteAnswer(telnet::OptBinary) != Codec::Answer::Pending;
    };
    const NetStream::Io negotiated = waitUntil(NegotiationTimeoutMs, answered);
    if (negotiated == NetStream::Io::Closed) {
        failure = {OpenFailureKind::Refused, closedText()};
        return false;
    }
    if (negotiated == NetStream::Io::Timeout) {
        // Only a server that sent no Telnet command at all may be a raw port; one
        // that began and stalled speaks Telnet (and may still be letting go of
        // an earlier session).
        failure = {OpenFailureKind::NoAnswer,
                   codec_->heardCommand()
                       ? "the Telnet negotiation did not finish within " + Ms(NegotiationTimeoutMs) +
                             " (is the server still closing an earlier session?)"
                       : "no answer to the Telnet negotiation within " + Ms(NegotiationTimeoutMs) +
                             " (a raw TCP port? then use tcp://)"};
        return false;
    }
    if (codec_->localAnswer(telnet::OptComPort) != Codec::Answer::Accepted) {
        failure = {OpenFailureKind::Settings, "the server refused COM-PORT-OPTION: it cannot set the line (RFC 2217)"};
        return false;
    }
    if (codec_->localAnswer(telnet::OptBinary) != Codec::Answer::Accepted ||
        codec_->remoteAnswer(telnet::OptBinary) != Codec::Answer::Accepted) {
        failure = {OpenFailureKind::Settings, "the server refused binary mode"};
        return false;
    }

    // SET-BAUDRATE last: a server answers in order, so once the rate is
    // confirmed every other answer that will come has come.
    Bytes settings;
    for (const Bytes& request :
         {telnet::ComPortRequest(telnet::SetControl, {telnet::ControlNoFlow}),
          telnet::ComPortRequest(telnet::SetControl, {telnet::ControlNoInboundFlow}),
          telnet::ComPortRequest(telnet::SetControl, {telnet::ControlDtrOff}),
          telnet::ComPortRequest(telnet::SetControl, {telnet::ControlRtsOn}),
          telnet::ComPortRequest(telnet::SetDataSize, {8}),
          telnet::ComPortRequest(telnet::SetParity, {telnet::ParityNone}),
          telnet::ComPortRequest(telnet::SetStopSize, {telnet::StopBitsOne})})
        settings.insert(settings.end(), request.begin(), request.end());
    sendControl(settings);
    if (!setRate(baud, false, failure))
        return false;
    const struct {
        std::uint8_t command;
        std::uint8_t value;
        const char* what;
    } format[] = {{telnet::SetDataSize, 8, "8 data bits"},
                  {telnet::SetParity, telnet::ParityNone, "no parity"},
                  {telnet::SetStopSize, telnet::StopBitsOne, "1 stop bit"}};
    for (const auto& f : format) {
        if (acks(f.command) > 0 && ackValue(f.command) != Bytes{f.value}) {
            failure = {OpenFailureKind::Settings, std::string("the server refused ") + f.what};
            return false;
        }
    }

    // Nothing from before this open is taken as a reply.
    return purgeBoth(failure);
}

// A device server whose port already has its client (ser2net's default of
// one) takes the next connection and closes it at once, ser2net saying "Port
// already in use" first. A raw port says nothing until asked, so a close
// within `timeoutMs` of the connection is that refusal, met before a byte is
// sent; what came without a close stays for the first drain.
bool NetworkPort::turnedAway(int timeoutMs, OpenFailure& failure)
{
    if (waitUntil(timeoutMs, [] { return false; }) != NetStream::Io::Closed)
        return false;
    const std::string reason = socket_->closeReason();
    failure = {OpenFailureKind::Refused,
               reason.empty() ? "the device server closed the connection at once" + serverWords() : reason};
    return true;
}

// Sends SET-BAUDRATE and waits for the server's answer to it: the rate is the
// first four value bytes, network order. Some servers on 64-bit machines
// (sercd, sredird) send the 4-byte value from a 64-bit field, so 8 bytes
// come; what follows the four is not the rate.
bool NetworkPort::setRate(int baud, bool inSession, OpenFailure& failure)
{
    const unsigned before = acks(telnet::SetBaudRate);
    sendControl(telnet::ComPortRequest(telnet::SetBaudRate, telnet::BigEndian32(static_cast<std::uint32_t>(baud))));
    const NetStream::Io confirmed =
        waitUntil(SettingsAckTimeoutMs, [&] { return acks(telnet::SetBaudRate) > before; });
    if (confirmed == NetStream::Io::Closed) {
        failure = {OpenFailureKind::Refused, closedText()};
        return false;
    }
    if (confirmed == NetStream::Io::Timeout) {
        // At the open, a server that answered the options and not the rate
        // cannot set it; later on, silence means the server stopped answering.
        failure = {inSession ? OpenFailureKind::NoAnswer : OpenFailureKind::Settings,
                   "the server did not confirm " + std::to_string(baud) + " baud within " +
                       Ms(SettingsAckTimeoutMs)};
        return false;
    }
    const Bytes& got = ackValue(telnet::SetBaudRate);
    const std::uint32_t rate = got.size() >= 4 ? (std::uint32_t{got[0]} << 24 | std::uint32_t{got[1]} << 16 |
                                                  std::uint32_t{got[2]} << 8 | got[3])
                                               : 0;
    if (rate != static_cast<std::uint32_t>(baud)) {
        failure = {OpenFailureKind::Settings, "the server refused " + std::to_string(baud) + " baud (it answered " +
                                                  std::to_string(rate) + ")"};
        return false;
    }
    return true;
}

// Has the server drop what its port holds both ways, waits a little for its
// answer, and drops what came before it here too.
bool NetworkPort::purgeBoth(OpenFailure& failure)
{
    const unsigned purged = acks(telnet::PurgeData);
    sendControl(telnet::ComPortRequest(telnet::PurgeData, {telnet::PurgeBoth}));
    waitUntil(PurgeAckTimeoutMs, [&] { return acks(telnet::PurgeData) > purged; });
    pending_.clear();
    if (gone_) {
        failure = {OpenFailureKind::Refused, closedText()};
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<LinkPort> OpenNetworkPort(const NetworkAddress& address, int baud, OpenFailure& failure)
{
    // Checked before connecting: a raw port at the wrong rate must not see a byte.
    if (address.scheme == PortScheme::RawTcp && baud != RawTcpBaud) {
        failure = {OpenFailureKind::Settings,
                   "a tcp:// port runs at the device server's fixed rate, taken as " + std::to_string(RawTcpBaud) +
                       " baud; it cannot switch to " + std::to_string(baud) +
                       " baud (Modbus RTU needs rfc2217://, which sets the rate)"};
        return nullptr;
    }
    if (address.tls && !TlsMissing().empty()) {
        failure = {OpenFailureKind::Settings, TlsMissing()};
        return nullptr;
    }
    // A FIFO would hang the TLS library's read with the connection open.
    if (address.tls && !TlsFilesProblem(address.tlsFiles).empty()) {
        failure = {OpenFailureKind::Settings, TlsFilesProblem(address.tlsFiles)};
        return nullptr;
    }
    const auto connecting = Clock::now();
    auto socket = NetSocket::Connect(address.host, address.port, ConnectTimeoutMs, failure);
    if (!socket)
        return nullptr;
    // The server's answer to a connection comes about one round trip after
    // it, which the connect took.
    const auto connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connecting).count();
    const int turnAwayMs =
        static_cast<int>(std::min<long long>(TurnAwayMaxMs, std::max<long long>(TurnAwayMinMs, 4 * connectMs)));
    std::unique_ptr<NetStream> stream;
    if (address.tls)
        stream = StartTls(std::move(socket), address.host, address.tlsFiles, NegotiationTimeoutMs, failure);
    else
        stream = std::move(socket);
    if (!stream)
        return nullptr;
    auto port = std::make_unique<NetworkPort>(std::move(stream), address.scheme == PortScheme::Rfc2217);
    if (address.scheme == PortScheme::RawTcp && port->turnedAway(turnAwayMs, failure))
        return nullptr;
    if (address.scheme == PortScheme::Rfc2217 && !port->negotiate(baud, failure)) {
        // A TLS port closes a plain session at once, most often without a
        // word. It is not asked in TLS: on a plain port those bytes would
        // reach the card's line.
        if (!address.tls && failure.kind == OpenFailureKind::Refused && port->heardNothing())
            failure.detail = "the device server closed the connection without a word: a TLS port does that to "
                             "a plain session (if it is one, name it rfc2217+tls://), as does a server whose "
                             "port is busy";
        return nullptr;
    }
    return port;
}
