// The text query reply: CheckPollTextReply, then WriteReceivedSettings into a
// record, as PollText runs them. Input: the bytes the card sent.
//
// Properties:
//  - the result and the record match a reference decode written from the
//    frame layout (nothing changes on no reply, bad header or checksum; on a
//    source out of range only the relays before it and its contact);
//  - a decoded reply sent back through the write path (edits parsed as
//    Update All does, ReadSettingsForWrite, EncodeSettingBlock) gives back the
//    received block wherever the two encodings meet.

#include <optional>

#include "fuzz_support.h"
#include "text_frames.h"
#include "time_edits.h"

namespace {

constexpr int BlockAt = 7;     // the setting block's offset in the reply
constexpr int ChecksumAt = 21;

int ReferenceResult(const fuzz::ReplyBuffer& reply, CardRecord& record)
{
    const std::uint8_t* b = reply.bytes.get();
    if (reply.received == 0)
        return ResultNoReply;
    if (b[0] != 0x7E)
        return ResultBadHeader;
    if (reply.received < ChecksumAt + 1)
        return ResultChecksum;  // stopped short of its checksum
    unsigned sum = 0;
    for (int i = BlockAt; i < ChecksumAt; ++i)
        sum += b[i];
    if ((sum & 0xFF) != b[ChecksumAt])
        return ResultChecksum;
    const std::uint8_t* block = b + BlockAt;
    fuzz::ReferenceSettings s{};
    for (int relay = 0; relay < 3; ++relay) {
        s.contact[relay] = block[relay] & 0x80 ? 1 : 0;
        s.source[relay] = block[relay] & 0x7F;
    }
    s.signalTime = block[5];
    s.delay = block[6] * 256u + block[7];
    s.inputUsage = block[8];
    s.summary[0] = static_cast<std::uint16_t>(block[10] << 8 | block[11]);
    s.summary[1] = static_cast<std::uint16_t>(block[12] << 8 | block[13]);
    return fuzz::ReferenceWrite(record, s);
}

// Reads the record back as Update All would send it and compares with the
// block that came in.
void CheckRoundTrip(const CardRecord& record, const std::uint8_t* in)
{
    const std::optional<std::int32_t> signalTime =
        ParseInt32(record.editText(CardEdit::Signaltimesetting));
    const std::optional<std::int32_t> delay = ParseInt32(record.editText(CardEdit::SDDelaytime));
    FUZZ_CHECK(signalTime && *signalTime == in[5]);
    FUZZ_CHECK(delay && *delay == in[6] * 256 + in[7]);

    const OutgoingSettings settings = ReadSettingsForWrite(record, *signalTime, *delay);
    const Bytes out = EncodeSettingBlock(settings);
    FUZZ_CHECK(out.size() == SettingBlockSize);
    for (int i : {0, 1, 2, 5, 6, 7, 10, 11, 12, 13})
        FUZZ_CHECK(out[i] == in[i]);
    // An input usage outside the list leaves nothing selected; a write sends 0xFF.
    FUZZ_CHECK(out[8] == (in[8] < InputUsageCount ? in[8] : 0xFF));
    // Relay 4 comes from the record, not the reply; bytes 4 and 9 are constants.
    FUZZ_CHECK(out[3] == (fuzz::SentinelRelay4Contact ? 0x80 : 0) + fuzz::SentinelRelay4Source);
    FUZZ_CHECK(out[4] == 0x01);
    FUZZ_CHECK(out[9] == 0x00);

    const Bytes frame = BuildUpdateTextFrame(settings);
    FUZZ_CHECK(frame.size() == 25);
    FUZZ_CHECK(std::memcmp(frame.data() + 10, out.data(), SettingBlockSize) == 0);
    FUZZ_CHECK(frame[24] == AdditiveChecksum(out.data(), out.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    const fuzz::ReplyBuffer reply(data, size, PollTextTiming.readLimit);

    const CardRecord before = fuzz::SentinelRecord();
    CardRecord record = before;
    ReceivedSettings received;
    int result = CheckPollTextReply(reply.bytes.get(), reply.received, received);
    if (result == ResultSuccess)
        result = WriteReceivedSettings(record, received);

    CardRecord expected = before;
    const int expectedResult = ReferenceResult(reply, expected);
    FUZZ_CHECK(result == expectedResult);
    FUZZ_CHECK(record == expected);
    if (result == ResultNoReply || result == ResultBadHeader || result == ResultChecksum)
        FUZZ_CHECK(record == before);
    if (result == ResultSuccess)
        CheckRoundTrip(record, reply.bytes.get() + BlockAt);
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    if (input.empty())
        return;
    input[0] = 0x7E;
    if (input.size() > ChecksumAt)
        input[ChecksumAt] = AdditiveChecksum(input.data() + BlockAt, SettingBlockSize);
}
