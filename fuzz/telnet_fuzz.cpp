// The Telnet / RFC 2217 codec: every byte a device server sends goes through it.
// Input: the first byte chooses a split point, the rest is the server's stream.
//
// Properties: the stream fed whole or in two pieces gives the same data,
// answers and state; no more data comes out than went in; every answer is a
// negotiation triple that accepts only the options the client supports; kept
// values stay within their bound; the input sent as data (0xFF doubled)
// comes back unchanged with nothing to answer.

#include "fuzz_support.h"
#include "telnet_codec.h"

namespace {

using telnet::Codec;

Codec ClientCodec()
{
    return Codec({telnet::OptComPort, telnet::OptBinary, telnet::OptSuppressGoAhead},
                 {telnet::OptBinary, telnet::OptSuppressGoAhead});
}

bool SupportedLocal(std::uint8_t option)
{
    return option == telnet::OptComPort || option == telnet::OptBinary || option == telnet::OptSuppressGoAhead;
}

bool SupportedRemote(std::uint8_t option)
{
    return option == telnet::OptBinary || option == telnet::OptSuppressGoAhead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    if (size == 0)
        return 0;
    const std::size_t split = data[0] % size;
    const std::uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    Codec whole = ClientCodec();
    Bytes opening = whole.start();
    Bytes wholeData, wholeReply;
    whole.receive(stream, length, wholeData, wholeReply);

    Codec pieces = ClientCodec();
    FUZZ_CHECK(pieces.start() == opening);
    Bytes pieceData, pieceReply;
    pieces.receive(stream, split, pieceData, pieceReply);
    pieces.receive(stream + split, length - split, pieceData, pieceReply);

    FUZZ_CHECK(wholeData == pieceData);
    FUZZ_CHECK(wholeReply == pieceReply);
    FUZZ_CHECK(wholeData.size() <= length);
    // Only an option or code that appears in the stream can differ from the
    // opening state; the rest need no look.
    bool seen[256] = {};
    for (std::size_t i = 0; i < length; ++i)
        seen[stream[i]] = true;
    for (int option = 0; option < 256; ++option) {
        const auto o = static_cast<std::uint8_t>(option);
        if (!seen[o])
            continue;
        FUZZ_CHECK(whole.localAnswer(o) == pieces.localAnswer(o));
        FUZZ_CHECK(whole.remoteAnswer(o) == pieces.remoteAnswer(o));
        FUZZ_CHECK(whole.sub(o).count == pieces.sub(o).count);
        FUZZ_CHECK(whole.sub(o).value == pieces.sub(o).value);
        FUZZ_CHECK(whole.sub(o).value.size() <= Codec::MaxValue);
        if (whole.localAnswer(o) == Codec::Answer::Accepted)
            FUZZ_CHECK(SupportedLocal(o));
        if (whole.remoteAnswer(o) == Codec::Answer::Accepted)
            FUZZ_CHECK(SupportedRemote(o));
    }

    FUZZ_CHECK(wholeReply.size() % 3 == 0);
    for (std::size_t i = 0; i < wholeReply.size(); i += 3) {
        const std::uint8_t verb = wholeReply[i + 1], option = wholeReply[i + 2];
        FUZZ_CHECK(wholeReply[i] == telnet::IAC);
        FUZZ_CHECK(verb >= telnet::WILL);
        if (verb == telnet::WILL)
            FUZZ_CHECK(SupportedLocal(option));
        if (verb == telnet::DO)
            FUZZ_CHECK(SupportedRemote(option));
    }

    const Bytes wire = telnet::EscapeData(stream, length);
    Codec fresh = ClientCodec();
    Bytes back, reply;
    fresh.receive(wire.data(), wire.size(), back, reply);
    FUZZ_CHECK(back == Bytes(stream, stream + length));
    FUZZ_CHECK(reply.empty());
    return 0;
}

// Sprinkles IAC and the command bytes after it, so random input reaches the
// negotiation and subnegotiation paths often.
void fuzz::Repair(Bytes& input)
{
    for (std::size_t i = 1; i + 1 < input.size(); i += 4) {
        input[i] = telnet::IAC;
        if (input[i + 1] < telnet::SE)
            input[i + 1] = static_cast<std::uint8_t>(telnet::SE + input[i + 1] % 16);
    }
}
