/*
 * Checks the Modbus requests byte by byte, and the verdicts on read replies, exception replies and
 * write acknowledgements. The fixture loads the CRC tables before each test, since building and
 * checking frames both need them. Read replies go through checkRead into ReceivedSettings, and
 * WriteReceivedSettings then carries them to a CardRecord. An altered frame needs a new CRC from
 * PutModbusCrc when the alteration itself, not the checksum, is to decide the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "card_record.h"
#include "bytes.h"
#include "modbus_frames.h"
#include "results.h"

namespace {

class ModbusFrames : public ::testing::Test {
protected:
    void SetUp() override { LoadCrcTables(tables); }

    // Mimics a read from the port: at most ModbusReadReplySize bytes land in a zeroed buffer, and
    // their count goes along. A short reply therefore has zeros behind it, which the check must
    // not take for data.
    int checkRead(const Bytes& reply, ReceivedSettings& out)
    {
        std::uint8_t rx[ModbusBufferSize] = {};
        const int received = static_cast<int>(std::min<size_t>(reply.size(), ModbusReadReplySize));
        std::copy_n(reply.begin(), received, rx);
        return CheckModbusReadReply(tables, rx, received, out);
    }

    CRC16 tables;
};

// Station, function and byte count 0x18 = 24 come first, then twelve registers, high byte first,
// then the CRC. Register i, from 0, sits at bytes 3 + 2i and 4 + 2i: the delay, register 7, is at
// 17 and 18 as 00 1E = 30.
const Bytes FirstBuiltReply = BytesOf({0x01, 0x03, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x00, 0x00, 0x00,
                                   0x00, 0xFF, 0xFE, 0x80, 0x0C, 0x4B, 0xA8});

// The read request is six bytes and a CRC. The write request adds a byte count and 24 data bytes:
// 7 + 24 + 2 = 33.
TEST_F(ModbusFrames, RequestsAreByteExact)
{
    std::uint8_t tx[ModbusBufferSize] = {};
    ASSERT_EQ(8, BuildModbusReadRequest(tables, tx));
    EXPECT_EQ("01 03 03 09 00 0C 95 89", HexString(tx, 8));

    CardRecord fresh;
    std::memset(tx, 0, sizeof tx);
    ASSERT_EQ(33, BuildModbusWriteRequest(tables, ReadSettingsForWrite(fresh, 3, 30), tx));
    EXPECT_EQ("01 10 03 09 00 0C 18 00 00 00 01 00 02 00 03 00 00 00 00 00 03 00 1E 00 00 00 00 FF FE 80 0C E1 41",
              HexString(tx, 33));
}

TEST_F(ModbusFrames, ReplyRestoresTheFirstBuiltValues)
{
    ReceivedSettings received;
    ASSERT_EQ(ResultSuccess, checkRead(FirstBuiltReply, received));
    CardRecord record;
    // The record is first moved off its fresh values, so that equality at the end shows the reply
    // was really written. Relay 4 stays as it is, because a reply does not change it.
    for (int relay = 1; relay <= 3; ++relay) {
        record.selectPosition(RelaySourceList(relay), 7);
        record.selectPosition(RelayContactList(relay), 1);
    }
    record.setEditText(CardEdit::SDDelaytime, "1");
    record.setTicked(0, 4, false);
    ASSERT_EQ(ResultSuccess, WriteReceivedSettings(record, received));
    EXPECT_TRUE(record == CardRecord());
}

TEST_F(ModbusFrames, ReplyFieldDecoding)
{
    Bytes reply = FirstBuiltReply;
    reply[3] = 0x02;                 // relay 1 contact byte 0x02 -> closed
    reply[9] = 0x77;                 // relay 4: ignored
    reply[11] = 0x12; reply[13] = 0x34; reply[19] = 0x56;  // unused registers: ignored
    reply[15] = 0x00; reply[16] = 0x00;  // signal time 0
    reply[17] = 0xFF; reply[18] = 0xFF;  // delay 65535
    reply[21] = 0x00; reply[22] = 0x03;  // input usage 3
    reply[1] = 0x04; reply[2] = 0x99;    // function and count are not tested
    // The CRC covers bytes 0 to 26 and goes into 27 and 28; with the old one the check would end
    // at ResultChecksum.
    PutModbusCrc(tables, reply.data(), 27);
    ReceivedSettings received;
    ASSERT_EQ(ResultSuccess, checkRead(reply, received));
    CardRecord record;
    ASSERT_EQ(ResultSuccess, WriteReceivedSettings(record, received));
    EXPECT_EQ(1, record.selectedPosition(CardList::RL1_OpenClose));
    EXPECT_EQ(3, record.selectedPosition(CardList::RL4_Status));
    EXPECT_EQ("0", record.editText(CardEdit::Signaltimesetting));
    EXPECT_EQ("65535", record.editText(CardEdit::SDDelaytime));
    EXPECT_EQ(-1, record.selectedPosition(CardList::INPUT));
}

TEST_F(ModbusFrames, ReadReplyFailuresDecodeNothing)
{
    Bytes otherStation = FirstBuiltReply;
    otherStation[0] = 0x02;
    // With a valid CRC, the station number alone decides the verdict.
    PutModbusCrc(tables, otherStation.data(), 27);
    Bytes badCrc = FirstBuiltReply;
    badCrc[28] ^= 0x01;
    Bytes exceptionThenMore = FirstBuiltReply;
    // The CRC over a frame and its own CRC is 0, and stays 0 over zeros that follow. Alone in the
    // zeroed buffer, this exception thus seems to match bytes 27 and 28, and its byte 3, 0xC0,
    // would read as a closed relay 1.
    const Bytes exception = BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF1});
    std::copy(exception.begin(), exception.end(), exceptionThenMore.begin());
    PutModbusCrc(tables, exceptionThenMore.data(), 27);
    const struct {
        const char* name;
        Bytes reply;
        int expected;
    } cases[] = {
        {"nothing", {}, ResultNoReply},
        {"station 2", otherStation, ResultBadHeader},
        {"CRC off", badCrc, ResultChecksum},
        // Passes the CRC test on the zero-filled tail; must not turn relay 1 closed.
        {"exception reply", BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF1}), ResultChecksum},
        {"cut before the CRC", Bytes(FirstBuiltReply.begin(), FirstBuiltReply.begin() + 28), ResultChecksum},
        // A read that ends at the exception's fifth byte and one that goes on
        // to the limit must agree, even when the bytes behind carry a good CRC.
        {"exception reply, then bytes that end in a good CRC", exceptionThenMore, ResultChecksum},
    };
    for (const auto& c : cases) {
        ReceivedSettings received;
        // 77 is a marker that must survive, since a failed check may not touch the caller's
        // settings.
        received.inputSignalTime = 77;
        EXPECT_EQ(c.expected, checkRead(c.reply, received)) << c.name;
        EXPECT_EQ(77u, received.inputSignalTime) << c.name;
    }
}

// A slave that maps fewer registers answers 01 83 02 C0 F1: an exception, not
// a garbled reply. Only a whole, well-formed exception frame is one.
TEST_F(ModbusFrames, ExceptionRepliesAreRecognisedOnlyWhenWhole)
{
    const struct {
        Bytes rx;
        std::uint8_t function;
        std::uint8_t code;
    } cases[] = {
        {BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF1}), 0x03, 0x02},
        {BytesOf({0x01, 0x90, 0x02, 0xCD, 0xC1}), 0x10, 0x02},
        {BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF1}), 0x10, 0},  // another function's exception
        {BytesOf({0x01, 0x83, 0x02, 0xC0, 0xF0}), 0x03, 0},  // bad CRC
        {BytesOf({0x02, 0x83, 0x02, 0xC0, 0xF1}), 0x03, 0},  // another station
        {BytesOf({0x01, 0x83, 0x02, 0xC0}), 0x03, 0},        // cut short
        {FirstBuiltReply, 0x03, 0},                          // a good read reply
    };
    for (const auto& c : cases) {
        std::uint8_t rx[ModbusBufferSize] = {};
        std::copy(c.rx.begin(), c.rx.end(), rx);
        // An exception carries the request's function with bit 7 set: 0x03 as 0x83, 0x10 as 0x90.
        // A result of 0 means no exception.
        EXPECT_EQ(c.code, ModbusExceptionCode(tables, c.function, rx, static_cast<int>(c.rx.size())))
            << HexString(c.rx);
    }
    EXPECT_STREQ("illegal data address", ModbusExceptionName(0x02));
    EXPECT_STREQ("unknown exception", ModbusExceptionName(0x7F));
    EXPECT_EQ("the card answered Modbus exception 02: illegal data address", ModbusExceptionText(0x02));
}

TEST_F(ModbusFrames, WriteAcknowledgement)
{
    std::uint8_t tx[ModbusBufferSize] = {};
    CardRecord fresh;
    // The acknowledgement repeats the request's first six bytes, then has its own CRC. The echo
    // has 18 00, the byte count and first data byte, where 10 4A belongs.
    BuildModbusWriteRequest(tables, ReadSettingsForWrite(fresh, 3, 30), tx);
    const struct {
        const char* name;
        Bytes ack;
        int expected;
    } cases[] = {
        {"acknowledgement", BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10, 0x4A}), ResultSuccess},
        // A failure never reads as success: the CRC is the acknowledgement's
        // own, and the adapter's echo of the request is no acknowledgement.
        {"first six bytes with a wrong CRC", BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x00, 0x00}),
         ResultRejected},
        {"first six bytes, CRC high byte wrong", BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10, 0x4B}),
         ResultRejected},
        {"a byte short", BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10}), ResultRejected},
        {"the adapter's echo of the request", Bytes(tx, tx + ModbusWriteAckSize), ResultRejected},
        {"byte 5 differs", BytesOf({0x01, 0x10, 0x03, 0x09, 0x00, 0x0D, 0x10, 0x4A}), ResultRejected},
        {"five bytes", BytesOf({0x01, 0x10, 0x03, 0x09, 0x00}), ResultRejected},
        {"exception", BytesOf({0x01, 0x90, 0x02, 0xCD, 0xC1}), ResultRejected},
        {"nothing", {}, ResultNoReply},
    };
    for (const auto& c : cases) {
        std::uint8_t rx[ModbusBufferSize] = {};
        std::copy(c.ack.begin(), c.ack.end(), rx);
        EXPECT_EQ(c.expected, CheckModbusWriteAck(tables, tx, rx, static_cast<int>(c.ack.size()))) << c.name;
    }
}

}  // namespace
