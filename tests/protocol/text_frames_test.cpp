/*
 * Checks the text protocol byte for byte, with no port or card behind it: request builders against
 * literal frames, reply checkers against hand-made replies. A reply is built as Bytes, copied into
 * a Reply buffer and handed to a checker as pointer and length, which answers with a result code.
 * A good poll reply goes on through ReceivedSettings into a CardRecord, where the controls are
 * compared. Table rows use EXPECT with their name or inputs as the message, so one bad row is
 * identified and the rest still run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "card_record.h"
#include "results.h"
#include "text_frames.h"

namespace {

// The first argument is taken by value, so appending to it leaves the caller's bytes as they were.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A zero-filled reply buffer of the read limit, as the exchanges use.
struct Reply {
    std::uint8_t bytes[30] = {};
    int received = 0;
    explicit Reply(const Bytes& data)
    {
        // Anything past 30 bytes is cut off here, so a longer test reply cannot overrun the
        // buffer, and received tells the checker how many bytes really came.
        received = static_cast<int>(data.size() < sizeof bytes ? data.size() : sizeof bytes);
        std::copy_n(data.begin(), received, bytes);
    }
};

// The 14 data bytes a fresh record gives with signal time 3 and delay 30. They add up to 689, so
// their checksum is 689 - 512 = 177, or 0xB1, as in the set-all frame below.
Bytes CardRecordBlock()
{
    CardRecord fresh;
    return EncodeSettingBlock(ReadSettingsForWrite(fresh, 3, 30));
}

// Builds a 22-byte reply: the header at 0 to 6, the 14-byte block at 7 to 20 and the checksum at
// 21. The checksum covers the block alone, and the 015 in the header is 14 data bytes plus that
// one. The failure cases below index by this layout.
Bytes PollReply(const Bytes& block)
{
    Bytes reply = Concat(BytesOf("~00D015"), block);
    reply.push_back(AdditiveChecksum(block.data(), block.size()));
    return reply;
}

TEST(TextFrames, RequestsAreByteExact)
{
    // The three digits after the S count what follows them: 18 is ALL, 14 data bytes and a
    // checksum. The checksum leaves out the three-letter name, so delay 30 sent as the digits 0030
    // gives 0x30 + 0x30 + 0x33 + 0x30 = 0xC3.
    CardRecord fresh;
    const struct {
        const char* name;
        Bytes frame;
        Bytes expected;
    } cases[] = {
        {"query", BuildPollTextFrame(), BytesOf("~00P003ALL")},
        {"defaults", BuildRestoreDefaultsFrame(), BytesOf("~00S003DEF")},
        {"set-all from a fresh window, times 3 and 30", BuildUpdateTextFrame(ReadSettingsForWrite(fresh, 3, 30)),
         BytesOf({0x7E, 0x30, 0x30, 0x53, 0x30, 0x31, 0x38, 0x41, 0x4C, 0x4C, 0x00, 0x01, 0x02, 0x03, 0x01,
              0x03, 0x00, 0x1E, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C, 0xB1})},
        {"signal time 3", BuildSetInputSignalTimeFrame(3), Concat(BytesOf("~00S005IST"), BytesOf({0x33, 0x33}))},
        {"delay 30", BuildSetShutdownDelayFrame(30),
         Concat(BytesOf("~00S008SDT"), BytesOf({0x30, 0x30, 0x33, 0x30, 0xC3}))},
        {"delay 0", BuildSetShutdownDelayFrame(0),
         Concat(BytesOf("~00S008SDT"), BytesOf({0x30, 0x30, 0x30, 0x30, 0xC0}))},
        {"delay 9999", BuildSetShutdownDelayFrame(9999),
         Concat(BytesOf("~00S008SDT"), BytesOf({0x39, 0x39, 0x39, 0x39, 0xE4}))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexString(c.expected), HexString(c.frame)) << c.name;
}

TEST(TextFrames, RelayByteEncoding)
{
    // A nonzero contact adds 0x80 to the source number, so contact 1 with source 8 gives 0x88.
    const struct {
        int contact, source;
        std::uint8_t expected;
    } cases[] = {
        {0, 0, 0x00}, {1, 0, 0x80}, {1, 8, 0x88}, {0, 3, 0x03},
        {-1, 2, 0x82},   // a contact list with nothing selected counts as closed
        {0, -1, 0xFF},   // the sum is taken modulo 256
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, EncodeRelayByte(c.contact, c.source)) << c.contact << "," << c.source;
}

TEST(TextFrames, QueryReplyDecodesIntoTheControls)
{
    // Relay bytes come first: 0x88 is closed with source 8, 0x05 open with source 5. The fourth,
    // 0x7F, is relay 4's and must not reach the record. Signal time is 0x09, the delay 0x270F is
    // 9999 with its high byte first, and input usage is 0x02. The last four bytes are the two
    // summary words.
    const Bytes block = BytesOf({0x88, 0x05, 0x81, 0x7F, 0x99, 0x09, 0x27, 0x0F, 0x02, 0x55, 0x12, 0x34, 0x56, 0x78});
    Reply reply(PollReply(block));
    ReceivedSettings received;
    // A fatal check, because the record may only be filled from settings that were really decoded.
    ASSERT_EQ(ResultSuccess, CheckPollTextReply(reply.bytes, reply.received, received));
    CardRecord record;
    ASSERT_EQ(ResultSuccess, WriteReceivedSettings(record, received));
    EXPECT_EQ(1, record.selectedPosition(CardList::RL1_OpenClose));
    EXPECT_EQ(8, record.selectedPosition(CardList::RL1_Status));
    EXPECT_EQ(0, record.selectedPosition(CardList::RL2_OpenClose));
    EXPECT_EQ(5, record.selectedPosition(CardList::RL2_Status));
    EXPECT_EQ(1, record.selectedPosition(CardList::RL3_OpenClose));
    EXPECT_EQ(1, record.selectedPosition(CardList::RL3_Status));
    EXPECT_EQ(3, record.selectedPosition(CardList::RL4_Status)) << "relay 4 is never read";
    EXPECT_EQ("9", record.editText(CardEdit::Signaltimesetting));
    EXPECT_EQ("9999", record.editText(CardEdit::SDDelaytime));
    EXPECT_EQ(2, record.selectedPosition(CardList::INPUT));
    EXPECT_EQ(0x1234, SummaryWord(record, 0));
    EXPECT_EQ(0x5678, SummaryWord(record, 1));
}

TEST(TextFrames, QueryReplyFailuresChangeNothing)
{
    const Bytes good = PollReply(CardRecordBlock());
    Bytes offByOne = good;
    // Index 21 is the checksum, so the block itself stays intact and only the comparison can fail.
    offByOne[21] = static_cast<std::uint8_t>(offByOne[21] + 1);
    Bytes wrongStart = good;
    wrongStart[0] = '#';
    // A block that sums to 0: its checksum byte is 0, so the reply one byte
    // short of it reads exactly as the whole reply on zero-filled bytes, and
    // only the length can refuse it.
    Bytes zeroSum = CardRecordBlock();
    // Taking the whole sum off the last data byte brings the total to 0 modulo 256. With a sum of
    // 0xB1 and a last byte of 0x0C, that byte becomes 0x5B.
    zeroSum[13] = static_cast<std::uint8_t>(zeroSum[13] - AdditiveChecksum(zeroSum.data(), zeroSum.size()));
    const Bytes whole = PollReply(zeroSum);
    ASSERT_EQ(0, whole.back());
    {
        Reply reply(whole);
        ReceivedSettings received;
        ASSERT_EQ(ResultSuccess, CheckPollTextReply(reply.bytes, reply.received, received)) << "the whole reply";
    }
    const struct {
        const char* name;
        Bytes reply;
        int expected;
    } cases[] = {
        {"nothing", {}, ResultNoReply},
        {"wrong first byte", wrongStart, ResultBadHeader},
        {"checksum off by one", offByOne, ResultChecksum},
        // "~" alone would pass on zero-filled bytes and wipe every setting.
        {"tilde alone", BytesOf("~"), ResultChecksum},
        {"stops before its checksum", Bytes(good.begin(), good.begin() + 21), ResultChecksum},
        {"one byte short, its block summing to 0", Bytes(whole.begin(), whole.end() - 1), ResultChecksum},
    };
    for (const auto& c : cases) {
        Reply reply(c.reply);
        ReceivedSettings received;
        // A marker unlike both the 3 in the good block and the 0 of an empty buffer, so a decode
        // that happens before the refusal shows up.
        received.inputSignalTime = 77;
        EXPECT_EQ(c.expected, CheckPollTextReply(reply.bytes, reply.received, received)) << c.name;
        EXPECT_EQ(77u, received.inputSignalTime) << c.name << " must not decode";
    }
}

TEST(TextFrames, SurplusBytesBeyondTheChecksumAreIgnored)
{
    // 22 reply bytes and 8 of surplus fill the 30-byte buffer exactly, so nothing is cut off and
    // the checker sees all the surplus.
    Reply reply(Concat(PollReply(CardRecordBlock()), BytesOf("garbage!")));
    ReceivedSettings received;
    EXPECT_EQ(ResultSuccess, CheckPollTextReply(reply.bytes, reply.received, received));
}

TEST(TextFrames, Acknowledgements)
{
    // The time acknowledgements are judged against the request that was sent, so one reply can
    // succeed for the signal time and be rejected for the delay. Ten bytes up to the name are
    // enough, as the delay row shows, while nine are refused.
    const Bytes ist = BuildSetInputSignalTimeFrame(3);
    const Bytes sdt = BuildSetShutdownDelayFrame(30);
    const struct {
        const char* name;
        Bytes reply;
        int setAck;   // set-all and defaults
        int istAck;   // single signal time
        int sdtAck;   // single delay
    } cases[] = {
        {"nothing", {}, ResultNoReply, ResultNoReply, ResultNoReply},
        {"D,1,1 at 3,6,7 whatever else", BytesOf("xxxDxx11"), ResultSuccess, ResultRejected, ResultRejected},
        {"seven bytes only", BytesOf("~00D001"), ResultRejected, ResultRejected, ResultRejected},
        {"signal time ack", BytesOf("~00D005IST3"), ResultRejected, ResultSuccess, ResultRejected},
        {"signal time ack, nine bytes", BytesOf("~00D005IS"), ResultRejected, ResultRejected, ResultRejected},
        {"delay ack", BytesOf("~00D008SDT"), ResultRejected, ResultRejected, ResultSuccess},
        {"request echoed back", BytesOf("~00S008SDT"), ResultRejected, ResultRejected, ResultRejected},
    };
    for (const auto& c : cases) {
        Reply reply(c.reply);
        EXPECT_EQ(c.setAck, CheckSetAck(reply.bytes, reply.received)) << c.name;
        EXPECT_EQ(c.istAck, CheckTimeAck(ist, reply.bytes, reply.received)) << c.name;
        EXPECT_EQ(c.sdtAck, CheckTimeAck(sdt, reply.bytes, reply.received)) << c.name;
    }
}

}  // namespace
