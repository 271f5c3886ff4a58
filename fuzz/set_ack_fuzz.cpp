// The acknowledgement of a set-all and of a return to defaults: CheckSetAck.
// Input: the bytes the card sent. Each is read as UpdateText (limit 25) and
// as RestoreDefaults (limit 15) would read it.
//
// Property: success exactly when bytes 3, 6 and 7 are "D", "1", "1" (a byte
// that did not arrive reads as 0); no reply only when nothing arrived;
// otherwise a refusal.

#include "fuzz_support.h"
#include "text_frames.h"

namespace {

int Expected(const fuzz::ReplyBuffer& reply)
{
    if (reply.received == 0)
        return ResultNoReply;
    const std::uint8_t* b = reply.bytes.get();
    return b[3] == 'D' && b[6] == '1' && b[7] == '1' ? ResultSuccess : ResultRejected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    for (int limit : {UpdateTextTiming.readLimit, RestoreDefaultsTiming.readLimit}) {
        const fuzz::ReplyBuffer reply(data, size, limit);
        const int result = CheckSetAck(reply.bytes.get(), reply.received);
        FUZZ_CHECK(result == Expected(reply));
        // Seven bytes or fewer can never be an acknowledgement.
        if (reply.received <= 7)
            FUZZ_CHECK(result != ResultSuccess);
    }
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    const char* ack = "~00D0011";
    for (std::size_t i : {3, 6, 7})
        if (i < input.size())
            input[i] = static_cast<std::uint8_t>(ack[i]);
}
