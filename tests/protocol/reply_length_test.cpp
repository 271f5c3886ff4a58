// How long a reply is, told from its first bytes: the rule that lets a read
// end when the reply is complete. A length too short would cut a checked
// byte off; a lower bound too high would make a read wait past the reply.
#include <gtest/gtest.h>

#include "bytes.h"
#include "reply_length.h"

namespace {

struct LengthRow {
    const char* name;
    ReplyFraming framing;
    Bytes reply;  // a whole reply as a card sends it
};

Bytes Text(const std::string& head, std::initializer_list<int> tail = {})
{
    Bytes bytes = BytesOf(head);
    for (int b : tail)
        bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

const LengthRow Replies[] = {
    {"query reply", ReplyFraming::Text,
     Text("~00D015", {0x00, 0x01, 0x02, 0x03, 0x01, 0x03, 0x00, 0x1E, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C, 0xB1})},
    {"set acknowledgement", ReplyFraming::Text, Text("~00D0011")},
    {"set refusal", ReplyFraming::Text, Text("~00E0010")},
    {"signal time acknowledgement", ReplyFraming::Text, Text("~00D005IST33")},
    {"delay acknowledgement", ReplyFraming::Text, Text("~00D008SDT0030", {0xC3})},
    {"Modbus read reply", ReplyFraming::Modbus,
     BytesOf({0x01, 0x03, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x03, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C, 0x4B, 0xA8})},
    {"Modbus read reply from station 2", ReplyFraming::Modbus,
     BytesOf({0x02, 0x03, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
              0x00, 0x03, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C, 0x00, 0x00})},
    {"Modbus write acknowledgement", ReplyFraming::Modbus, BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10, 0x4A})},
    {"Modbus exception to the read", ReplyFraming::Modbus, BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF1})},
    {"Modbus exception to the write", ReplyFraming::Modbus, BytesOf({0x01, 0x90, 0x04, 0x4D, 0xC3})},
};

int Length(ReplyFraming framing, const Bytes& bytes, std::size_t count)
{
    const int n = static_cast<int>(count);
    return framing == ReplyFraming::Text ? TextReplyLength(bytes.data(), n) : ModbusReplyLength(bytes.data(), n);
}

}  // namespace

// Every prefix asks for more than it has and never for more than the reply
// holds; the whole reply says it is complete at exactly its own length.
TEST(ReplyLength, EachPrefixWaitsForMoreButNeverPastTheReply)
{
    for (const LengthRow& row : Replies) {
        SCOPED_TRACE(row.name);
        const int whole = static_cast<int>(row.reply.size());
        for (std::size_t count = 0; count < row.reply.size(); ++count) {
            const int length = Length(row.framing, row.reply, count);
            EXPECT_GT(length, static_cast<int>(count)) << "after " << count << " bytes";
            EXPECT_LE(length, whole) << "after " << count << " bytes";
        }
        EXPECT_EQ(whole, Length(row.framing, row.reply, row.reply.size()));
        // Bytes behind the reply (the next one, or noise) do not move its end.
        Bytes longer = row.reply;
        longer.insert(longer.end(), {0x7E, 0x01, 0x03, 0x30});
        EXPECT_EQ(whole, Length(row.framing, longer, longer.size()));
    }
}

// Bytes that are no frame of known length: the read runs to its limit or its
// deadline, as with the fixed timing.
TEST(ReplyLength, NoKnownFrameReadsToTheLimit)
{
    const struct {
        const char* name;
        ReplyFraming framing;
        Bytes bytes;
    } rows[] = {
        {"noise before a text reply", ReplyFraming::Text, BytesOf({0xFF, 0x00, 0x55, 0x7E, 0x30})},
        {"wrong first byte", ReplyFraming::Text, Text("#00D015")},
        {"letter in the length field", ReplyFraming::Text, Text("~00D0X5")},
        {"letter in the length field, header not yet whole", ReplyFraming::Text, Text("~00DX")},
        {"noise before a Modbus reply", ReplyFraming::Modbus, BytesOf({0xFF, 0x00, 0x55, 0x01, 0x03})},
        {"unknown Modbus function", ReplyFraming::Modbus, BytesOf({0x01, 0x2B, 0x0E, 0x01})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int count = static_cast<int>(row.bytes.size());
        EXPECT_EQ(ReplyLengthUnknown, Length(row.framing, row.bytes, row.bytes.size()));
        EXPECT_EQ(30, ReplyBytesWanted({row.framing, 0}, row.bytes.data(), count, 30));
    }
}

// What the exchanges ask: never past the read limit, and a text reply is not
// complete before the bytes its check examines.
TEST(ReplyLength, BytesWantedKeepTheLimitAndTheCheckedBytes)
{
    const struct {
        const char* name;
        ReplyShape shape;
        Bytes bytes;
        int limit;
        int wanted;
    } rows[] = {
        {"query reply, complete", {ReplyFraming::Text, 22}, Replies[0].reply, 30, 22},
        {"an acknowledgement where the query reply is due", {ReplyFraming::Text, 22}, Text("~00D0011"), 30, 22},
        {"length field 000 on an acknowledgement", {ReplyFraming::Text, 8}, Text("~00D000"), 25, 8},
        {"length field beyond the limit", {ReplyFraming::Text, 8}, Text("~00D999"), 15, 15},
        {"nothing yet: the checked bytes at least", {ReplyFraming::Text, 10}, Bytes{}, 12, 10},
        {"nothing yet: a whole header at least", {ReplyFraming::Text, 0}, Bytes{}, 12, 7},
        {"Modbus exception where the read reply is due", {ReplyFraming::Modbus, 0}, Replies[8].reply, 29, 5},
        {"Modbus byte count beyond the limit", {ReplyFraming::Modbus, 0}, BytesOf({0x01, 0x03, 0xF0}), 29, 29},
        {"Modbus read reply where the write echo is due", {ReplyFraming::Modbus, 0}, BytesOf({0x01, 0x03, 0x18}),
         8, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.wanted,
                  ReplyBytesWanted(row.shape, row.bytes.data(), static_cast<int>(row.bytes.size()), row.limit));
    }
}
