#pragma once

// Telnet (RFC 854) framing with the option negotiation and the COM-PORT-OPTION
// commands (RFC 2217) that a device server speaks. Bytes in, bytes out: no
// socket, no clock, so it is tested and fuzzed with plain tables of bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace telnet {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t SE = 240, NOP = 241, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254,
                       IAC = 255;
constexpr std::uint8_t OptBinary = 0, OptSuppressGoAhead = 3, OptEcho = 1, OptComPort = 44;

// COM-PORT-OPTION commands as the client sends them; the server answers with
// the same code plus ServerOffset.
enum ComPortCommand : std::uint8_t {
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    PurgeData = 12,
};
constexpr std::uint8_t ServerOffset = 100;
constexpr std::uint8_t ParityNone = 1, StopBitsOne = 1;
constexpr std::uint8_t ControlNoFlow = 1, ControlDtrOff = 9, ControlRtsOn = 11, ControlNoInboundFlow = 14;
constexpr std::uint8_t PurgeReceive = 1, PurgeBoth = 3;

// Data bytes for the wire: every 0xFF doubled.
Bytes EscapeData(const std::uint8_t* bytes, std::size_t count);
// IAC SB COM-PORT-OPTION code value IAC SE, with 0xFF in the value doubled.
Bytes ComPortRequest(std::uint8_t code, const Bytes& value);
// A 32-bit value high byte first, as SET-BAUDRATE carries it.
Bytes BigEndian32(std::uint32_t value);

// One side of a Telnet connection. Options are agreed per RFC 1143 (no
// negotiation loops): requests in `local` (we will) and `remote` (they
// will) are accepted, every other request is refused.
class Codec {
public:
    enum class Answer { Pending, Accepted, Refused };

    Codec(std::set<std::uint8_t> local, std::set<std::uint8_t> remote);

    // The opening requests: WILL for each local option, DO for each remote one.
    Bytes start();

    // Takes bytes from the peer: data goes to `data`, answers that must be
    // sent back go to `reply`. Any split of the stream gives the same result.
    void receive(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& reply);

    // How the peer answered a request of ours (Pending until it did, or when
    // never requested and never offered).
    Answer localAnswer(std::uint8_t option) const { return answer(local_[option]); }
    Answer remoteAnswer(std::uint8_t option) const { return answer(remote_[option]); }

    // COM-PORT-OPTION subnegotiations received so far, by their command code:
    // how many came and the value of the last one (at most MaxValue bytes kept).
    struct Sub {
        unsigned count = 0;
        Bytes value;
    };
    const Sub& sub(std::uint8_t code) const;

    // Whether the peer has sent any Telnet command at all (an IAC other than
    // an escaped data byte): a raw TCP port never does.
    bool heardCommand() const { return heardCommand_; }

    static constexpr std::size_t MaxValue = 16;

private:
    // RFC 1143 states of one side of one option (we never ask to turn one off).
    enum class Q : std::uint8_t { No, Yes, WantYes };
    struct Side {
        Q state = Q::No;
        bool refused = false;
    };
    static Answer answer(const Side& side);
    void negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply);
    void command(std::uint8_t b, Bytes& data);
    void endSub();

    enum class State : std::uint8_t { Data, Iac, Verb, Sub, SubIac };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    bool acceptLocal_[256] = {};
    bool acceptRemote_[256] = {};
    Side local_[256];
    Side remote_[256];
    Bytes subBytes_;  // option, code, value... of the subnegotiation being read
    std::map<std::uint8_t, Sub> subs_;  // only the codes that came
    bool heardCommand_ = false;
};

}  // namespace telnet
