// The acknowledgement of a single time set: CheckTimeAck, for
// SetInputSignalTime (limit 12) and SetShutdownDelay (limit 20).
// Input: two bytes that choose the request, then the bytes the card sent.
//   v = byte0 | byte1 << 8; v even: the signal time 1 + (v / 2) % 9,
//   v odd: the shutdown delay (v / 2) % 10000.
//
// Property: success exactly when the first ten reply bytes are the request's
// first ten with "D" for "S" (those are the literal headers "~00D005IST" and
// "~00D008SDT"); no reply only when nothing arrived; otherwise a refusal.

#include "fuzz_support.h"
#include "text_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    if (size < 2)
        return 0;
    const unsigned v = data[0] | data[1] << 8;
    const bool signalTime = v % 2 == 0;
    const Bytes request = signalTime ? BuildSetInputSignalTimeFrame(1 + static_cast<int>(v / 2 % 9))
                                     : BuildSetShutdownDelayFrame(static_cast<int>(v / 2 % 10000));
    const int limit = signalTime ? SetInputSignalTimeTiming.readLimit : SetShutdownDelayTiming.readLimit;
    const char* header = signalTime ? "~00D005IST" : "~00D008SDT";

    const fuzz::ReplyBuffer reply(data + 2, size - 2, limit);
    const int result = CheckTimeAck(request, reply.bytes.get(), reply.received);
    int expected = ResultRejected;
    if (reply.received == 0)
        expected = ResultNoReply;
    else if (std::memcmp(reply.bytes.get(), header, 10) == 0)
        expected = ResultSuccess;
    FUZZ_CHECK(result == expected);
    // Nine bytes or fewer can never be an acknowledgement.
    if (reply.received <= 9)
        FUZZ_CHECK(result != ResultSuccess);
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    if (input.size() < 2)
        return;
    const bool signalTime = (input[0] | input[1] << 8) % 2 == 0;
    const char* header = signalTime ? "~00D005IST" : "~00D008SDT";
    for (std::size_t i = 0; i < 10 && 2 + i < input.size(); ++i)
        input[2 + i] = static_cast<std::uint8_t>(header[i]);
}
