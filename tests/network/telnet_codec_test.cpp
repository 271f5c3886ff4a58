/*
 * Checks the Telnet codec without a socket: byte arrays go in, and the data taken out, the reply
 * to send and the negotiation state are compared. Most tests build a fresh client-side codec, call
 * start() so that its own requests are pending, and pass wire bytes through Feed(). Later tests
 * cut one stream at every position and send random data through escaping and back. In the arrays
 * 255 is IAC, 251 to 254 are WILL, WONT, DO and DONT, 250 and 240 open and close a subnegotiation,
 * and 44 is COM-PORT-OPTION.
 */
#include <gtest/gtest.h>

#include <random>

#include "telnet_codec.h"

namespace {

using telnet::Bytes;
using telnet::Codec;

// The client's side as the network port sets it up.
Codec ClientCodec()
{
    // The first set is what this end offers to do, the second what it asks of the server.
    // COM-PORT-OPTION is only in the first, so start() sends WILL 44 and no DO 44.
    return Codec({telnet::OptComPort, telnet::OptBinary, telnet::OptSuppressGoAhead},
                 {telnet::OptBinary, telnet::OptSuppressGoAhead});
}

struct Received {
    Bytes data;
    Bytes reply;
};

// The result holds only what this call produced, while the codec carries its state on to the next
// call.
Received Feed(Codec& codec, const Bytes& bytes)
{
    Received r;
    codec.receive(bytes.data(), bytes.size(), r.data, r.reply);
    return r;
}

TEST(TelnetCodec, OpeningRequestsAskForWhatTheClientNeeds)
{
    Codec codec = ClientCodec();
    // WILL and DO for binary (0), WILL and DO for suppress-go-ahead (3), then WILL 44.
    EXPECT_EQ(Bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}), codec.start());
    EXPECT_EQ(Codec::Answer::Pending, codec.localAnswer(telnet::OptComPort));
}

struct DataCase {
    const char* name;
    Bytes wire;
    Bytes data;
};

TEST(TelnetCodec, DataComesOutUnescapedAndCommandsAreTakenOut)
{
    const DataCase cases[] = {
        {"plain bytes", {0x7E, 0x30, 0x00, 0x0D, 0x0A}, {0x7E, 0x30, 0x00, 0x0D, 0x0A}},
        {"doubled 0xFF is one data byte", {0x01, 0xFF, 0xFF, 0xFE}, {0x01, 0xFF, 0xFE}},
        {"a CRC of FF FF", {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}},
        {"NOP and GA carry nothing", {0x41, 0xFF, 0xF1, 0x42, 0xFF, 0xF9}, {0x41, 0x42}},
        {"a subnegotiation between data", {0x41, 0xFF, 0xFA, 44, 107, 0, 0xFF, 0xF0, 0x42}, {0x41, 0x42}},
        {"0xFF inside a subnegotiation is not data", {0xFF, 0xFA, 44, 101, 0xFF, 0xFF, 0xFF, 0xF0, 0x43}, {0x43}},
        {"a negotiation between data", {0x41, 0xFF, 0xFB, 1, 0x42}, {0x41, 0x42}},
        {"a lone IAC at the end waits for its partner", {0x41, 0xFF}, {0x41}},
    };
    for (const DataCase& c : cases) {
        Codec codec = ClientCodec();
        codec.start();
        // Only the data is compared: the case with WILL 1 also produces a reply, which the
        // negotiation test covers.
        EXPECT_EQ(c.data, Feed(codec, c.wire).data) << c.name;
    }
}

// The answers are those expected after start() and the server's bytes; Pending means the server
// has not yet settled that request.
struct NegotiationCase {
    const char* name;
    Bytes fromServer;
    Bytes reply;
    Codec::Answer comPort;
    Codec::Answer binaryLocal;
    Codec::Answer binaryRemote;
};

TEST(TelnetCodec, NegotiationAnswersOnlyWhatWasNotAgreedAndNeverLoops)
{
    using A = Codec::Answer;
    // In the greeting only WILL 1 needs a reply, DONT 1. The server's DONT 1 concerns an option
    // that is already off, and the rest agrees with requests start() has made. In the last case
    // the first DONT 0 is acknowledged with WONT 0 and the second changes nothing, so it gets no
    // reply.
    const NegotiationCase cases[] = {
        // ser2net's greeting, as sent by Debian's ser2net 4.3 (measured).
        {"ser2net greeting", {255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0, 255, 253, 44},
         {255, 254, 1}, A::Accepted, A::Accepted, A::Accepted},
        {"COM-PORT-OPTION refused", {255, 254, 44}, {}, A::Refused, A::Pending, A::Pending},
        {"binary refused both ways", {255, 254, 0, 255, 252, 0}, {}, A::Pending, A::Refused, A::Refused},
        {"unknown options refused", {255, 253, 24, 255, 251, 31}, {255, 252, 24, 255, 254, 31}, A::Pending,
         A::Pending, A::Pending},
        {"a request repeated once agreed is not answered", {255, 253, 0, 255, 253, 0, 255, 251, 0, 255, 251, 0}, {},
         A::Pending, A::Accepted, A::Accepted},
        {"turned off after agreement: acknowledged once", {255, 253, 0, 255, 254, 0, 255, 254, 0}, {255, 252, 0},
         A::Pending, A::Refused, A::Pending},
    };
    for (const NegotiationCase& c : cases) {
        Codec codec = ClientCodec();
        codec.start();
        const Received r = Feed(codec, c.fromServer);
        EXPECT_EQ(c.reply, r.reply) << c.name;
        EXPECT_TRUE(r.data.empty()) << c.name;
        EXPECT_EQ(c.comPort, codec.localAnswer(telnet::OptComPort)) << c.name;
        EXPECT_EQ(c.binaryLocal, codec.localAnswer(telnet::OptBinary)) << c.name;
        EXPECT_EQ(c.binaryRemote, codec.remoteAnswer(telnet::OptBinary)) << c.name;
    }
}

TEST(TelnetCodec, OffersFromAPeerThatWasNotAskedAreAcceptedOrRefusedOnce)
{
    Codec codec = ClientCodec();  // start() not called: the server speaks first
    // With no request outstanding, DO 0 and WILL 0 are new offers and must be answered with WILL 0
    // and DO 0; DO 1 gets WONT 1.
    EXPECT_EQ(Bytes({255, 251, 0, 255, 253, 0, 255, 252, 1}), Feed(codec, {255, 253, 0, 255, 251, 0, 255, 253, 1}).reply);
    EXPECT_EQ(Codec::Answer::Accepted, codec.localAnswer(telnet::OptBinary));
    // Both directions are agreed by now, so the same offers must stay unanswered, or two peers
    // could acknowledge each other forever.
    EXPECT_TRUE(Feed(codec, {255, 253, 0, 255, 251, 0}).reply.empty());
}

// count is the number of finished answers seen for code, value the bytes of the latest one.
struct SubCase {
    const char* name;
    Bytes wire;
    std::uint8_t code;
    unsigned count;
    Bytes value;
};

TEST(TelnetCodec, ComPortAnswersAreParsedWithTheirValues)
{
    // The first value is 9 * 256 + 96 = 2400. An answer counts once something ends it, be it IAC
    // SE or another command such as 255 241; without an end, count stays 0 and value empty.
    const SubCase cases[] = {
        {"rate confirmed", {255, 250, 44, 101, 0, 0, 9, 96, 255, 240}, 101, 1, {0, 0, 9, 96}},
        {"escaped 0xFF in a value", {255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}, 101, 1, {0, 0, 255, 255}},
        {"two answers: the last value is kept", {255, 250, 44, 102, 7, 255, 240, 255, 250, 44, 102, 8, 255, 240}, 102,
         2, {8}},
        {"another option's subnegotiation is not a COM-PORT answer", {255, 250, 24, 101, 1, 255, 240}, 101, 0, {}},
        {"an overlong value is cut", [] {
             // Forty value bytes are sent and Codec::MaxValue of them are expected back, still as
             // one answer.
             Bytes b = {255, 250, 44, 112};
             b.insert(b.end(), 40, 1);
             b.insert(b.end(), {255, 240});
             return b;
         }(), 112, 1, Bytes(Codec::MaxValue, 1)},
        {"a command inside ends it", {255, 250, 44, 112, 1, 255, 241, 0x41}, 112, 1, {1}},
        {"unfinished: nothing yet", {255, 250, 44, 101, 0, 0}, 101, 0, {}},
    };
    for (const SubCase& c : cases) {
        Codec codec = ClientCodec();
        codec.start();
        Feed(codec, c.wire);
        EXPECT_EQ(c.count, codec.sub(c.code).count) << c.name;
        EXPECT_EQ(c.value, codec.sub(c.code).value) << c.name;
    }
}

// A socket read may end anywhere, so the codec has to remember a half-read command, escape or
// subnegotiation between calls.
TEST(TelnetCodec, AnySplitOfTheStreamGivesTheSameResult)
{
    const Bytes stream = {0x41, 255, 251, 1, 255, 255, 255, 250, 44, 101, 0, 0, 255, 255, 37, 128, 255,
                          240, 0x42, 255, 253, 24, 255, 241, 0x43, 255, 255};
    Codec whole = ClientCodec();
    whole.start();
    const Received expected = Feed(whole, stream);
    // Both ends are included, so the first or the second part is empty once.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Codec split = ClientCodec();
        split.start();
        Received r = Feed(split, Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)));
        const Received rest = Feed(split, Bytes(stream.begin() + static_cast<long>(cut), stream.end()));
        r.data.insert(r.data.end(), rest.data.begin(), rest.data.end());
        r.reply.insert(r.reply.end(), rest.reply.begin(), rest.reply.end());
        EXPECT_EQ(expected.data, r.data) << "cut at " << cut;
        EXPECT_EQ(expected.reply, r.reply) << "cut at " << cut;
        EXPECT_EQ(whole.sub(101).value, split.sub(101).value) << "cut at " << cut;
    }
    // Guards against the whole and the split runs being wrong alike: the two FF come from the
    // doubled pairs outside the subnegotiation.
    EXPECT_EQ(Bytes({0x41, 0xFF, 0x42, 0x43, 0xFF}), expected.data);
}

TEST(TelnetCodec, RequestsOnTheWireEscape0xFF)
{
    EXPECT_EQ(Bytes({0x01, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF}), telnet::EscapeData(Bytes{0x01, 0xFF, 0xFE, 0xFF}.data(), 4));
    EXPECT_EQ(Bytes({255, 250, 44, 1, 0, 0, 37, 128, 255, 240}),
              telnet::ComPortRequest(telnet::SetBaudRate, telnet::BigEndian32(9600)));
    // 65535 is 0 0 255 255, and each 255 is doubled, so the four-byte value takes six bytes on the
    // wire.
    EXPECT_EQ(Bytes({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}),
              telnet::ComPortRequest(telnet::SetBaudRate, telnet::BigEndian32(65535)));
    EXPECT_EQ(Bytes({255, 250, 44, 5, 9, 255, 240}), telnet::ComPortRequest(telnet::SetControl, {telnet::ControlDtrOff}));
}

TEST(TelnetCodec, EscapedDataComesBackUnchanged)
{
    // The fixed seed repeats the same 200 inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Bytes data(static_cast<std::size_t>(rng() % 64));
        // About one byte in four is forced to 0xFF, which makes runs of it common. Lengths go from
        // 0 to 63, so empty data is possible too.
        for (auto& b : data)
            b = static_cast<std::uint8_t>(rng() % 4 ? rng() : 0xFF);
        Codec codec = ClientCodec();
        const Bytes wire = telnet::EscapeData(data.data(), data.size());
        const Received r = Feed(codec, wire);
        EXPECT_EQ(data, r.data);
        // A reply here would mean that an escaped data byte had been taken for a command.
        EXPECT_TRUE(r.reply.empty());
    }
}

}  // namespace
