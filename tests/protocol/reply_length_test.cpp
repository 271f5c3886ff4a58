// How many bytes a read waits for: the rule that lets a read end before its
// deadline. A read may end only where its check has all it examines, so a
// header the card gets wrong (a length field, a byte count, a function code)
// never changes the verdict: ending there sees what a read to the limit sees.
#include <gtest/gtest.h>

#include "bytes.h"
#include "crc16.h"
#include "modbus_frames.h"
#include "reply_length.h"

namespace {

Bytes Text(const std::string& head, std::initializer_list<int> tail = {})
{
    Bytes bytes = BytesOf(head);
    for (int b : tail)
        bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

const CRC16& Tables()
{
    static const CRC16 tables = [] {
        CRC16 t;
        LoadCrcTables(t);
        return t;
    }();
    return tables;
}

// What each exchange expects: the bytes its check examines, its read limit.
struct Expecting {
    ReplyShape shape;
    int limit;
};
const Expecting PollTextReply{{ReplyFraming::Text, 22}, 30};
const Expecting SetAck{{ReplyFraming::Text, 8}, 25};
const Expecting DefaultsAck{{ReplyFraming::Text, 8}, 15};
const Expecting SignalTimeAck{{ReplyFraming::Text, 10}, 12};
const Expecting DelayAck{{ReplyFraming::Text, 10}, 20};
const Expecting ModbusRead{{ReplyFraming::Modbus, 29, 0x03, &Tables()}, 29};
const Expecting ModbusWrite{{ReplyFraming::Modbus, 8, 0x10, &Tables()}, 8};

int Wanted(const Expecting& e, const Bytes& bytes, std::size_t count)
{
    return ReplyBytesWanted(e.shape, bytes.data(), static_cast<int>(count), e.limit);
}

const Bytes QueryReply =
    Text("~00D015", {0x00, 0x01, 0x02, 0x03, 0x01, 0x03, 0x00, 0x1E, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C, 0xB1});
const Bytes ModbusReadReply =
    BytesOf({0x01, 0x03, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x03, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0x80, 0x0C, 0x4B, 0xA8});

Bytes WithHeader(Bytes reply, std::size_t at, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        reply[at++] = static_cast<std::uint8_t>(b);
    return reply;
}

Bytes WithCrc(Bytes frame)
{
    PutModbusCrc(Tables(), frame.data(), static_cast<int>(frame.size()) - 2);
    return frame;
}

}  // namespace

// Every prefix asks for more than it has; the reply is complete at the bytes
// its check examines (never past the read limit), whatever its header says,
// and bytes behind it (the next reply, or noise) do not move that end.
TEST(ReplyLength, ARepliesEndIsWhereItsCheckStops)
{
    const struct {
        const char* name;
        Expecting expecting;
        Bytes reply;  // as a card sends it
        int end;      // where the read ends
    } rows[] = {
        {"query reply", PollTextReply, QueryReply, 22},
        {"query reply whose length field overstates", PollTextReply, WithHeader(QueryReply, 4, {'0', '1', '8'}), 22},
        {"query reply whose length field understates", PollTextReply, WithHeader(QueryReply, 4, {'0', '0', '1'}), 22},
        {"query reply with a letter in its length field", PollTextReply, WithHeader(QueryReply, 5, {'X'}), 22},
        {"noise where the query reply is due", PollTextReply, Bytes(24, 0x55), 22},
        {"an acknowledgement where the query reply is due", PollTextReply, Text("~00D0011"), 22},
        {"set acknowledgement", SetAck, Text("~00D0011"), 8},
        {"set acknowledgement with length field 999", SetAck, Text("~00D9991"), 8},
        {"set refusal", DefaultsAck, Text("~00E0010"), 8},
        {"signal time acknowledgement", SignalTimeAck, Text("~00D005IST33"), 10},
        {"delay acknowledgement", DelayAck, Text("~00D008SDT0030", {0xC3}), 10},
        {"Modbus read reply", ModbusRead, ModbusReadReply, 29},
        {"Modbus read reply whose byte count understates", ModbusRead,
         WithCrc(WithHeader(ModbusReadReply, 2, {0x10})), 29},
        {"Modbus read reply with another function code", ModbusRead,
         WithCrc(WithHeader(ModbusReadReply, 1, {0x04})), 29},
        {"Modbus read reply from station 2", ModbusRead, WithHeader(ModbusReadReply, 0, {0x02}), 29},
        {"Modbus write acknowledgement", ModbusWrite, BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10, 0x4A}), 8},
        {"Modbus read reply where the write acknowledgement is due", ModbusWrite, ModbusReadReply, 8},
        {"Modbus exception to the read", ModbusRead, BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF1}), 5},
        {"Modbus exception to the write", ModbusWrite, BytesOf({0x01, 0x90, 0x04, 0x4D, 0xC3}), 5},
        // Not an exception reply unless whole: read to the checked bytes.
        {"Modbus exception with a bad CRC", ModbusRead, BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF0}), 29},
        {"Modbus exception to the other function", ModbusRead, BytesOf({0x01, 0x90, 0x04, 0x4D, 0xC3}), 29},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::size_t count = 0; count < static_cast<std::size_t>(row.end) && count < row.reply.size(); ++count) {
            const int wanted = Wanted(row.expecting, row.reply, count);
            EXPECT_GT(wanted, static_cast<int>(count)) << "after " << count << " bytes";
            EXPECT_LE(wanted, row.end) << "after " << count << " bytes";
        }
        Bytes longer = row.reply;
        longer.insert(longer.end(), {0x7E, 0x01, 0x03, 0x30, 0x55, 0x55, 0x55, 0x55});
        longer.resize(std::max<std::size_t>(longer.size(), static_cast<std::size_t>(row.end)), 0x55);
        EXPECT_EQ(row.end, Wanted(row.expecting, longer, static_cast<std::size_t>(row.end)));
        EXPECT_EQ(row.end, Wanted(row.expecting, longer, longer.size()));
    }
}

// The read limit caps every wait, and the checked bytes are waited for even
// when nothing has come yet.
TEST(ReplyLength, BytesWantedKeepTheLimit)
{
    const struct {
        const char* name;
        ReplyShape shape;
        int limit;
        int wanted;
    } rows[] = {
        {"checked bytes beyond the limit", {ReplyFraming::Text, 22}, 15, 15},
        {"nothing yet: the checked bytes", {ReplyFraming::Text, 10}, 12, 10},
        {"nothing yet of a Modbus reply: an exception's five bytes first", {ReplyFraming::Modbus, 29, 0x03, &Tables()},
         29, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.wanted, ReplyBytesWanted(row.shape, nullptr, 0, row.limit));
    }
}
