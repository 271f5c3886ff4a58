// Modbus RTU exchanges through a real TRIComm on the simulator's pty.
#include "card_record.h"
#include "card_settings.h"
#include "modbus_frames.h"
#include "results.h"
#include "sim_fixture.h"
#include "text_frames.h"

namespace {

// Owns the buffers that PollModbus and UpdateModbus work in, so a test can look at the raw reply
// in RxBuf once the call has returned, besides the result and the decoded record.
class ModbusExchangeTest : public SimulatorTest {
protected:
    ModbusBuffers buffers;
};

}  // namespace

TEST_F(ModbusExchangeTest, PollModbusReadsTheRegisterBlock)
{
    startCard();
    openAt(9600);
    // Starts from an edited record, not a fresh one: a fresh record already equals the defaults,
    // so the comparison below would pass even if the poll wrote nothing into it.
    CardRecord record = EditedRecord();
    ASSERT_EQ(PollModbus(comm, tables, buffers, record, QuickSleep).result, ResultSuccess);
    // The card's defaults, as the register block carries them.
    EXPECT_EQ(HexString(buffers.RxBuf, ModbusReadReplySize),
              "01 03 18 00 00 00 01 00 02 00 03 00 00 00 00 00 03 00 1E 00 00 00 00 FF FE 80 0C 4B A8");
    EXPECT_TRUE(record == CardRecord()) << "the defaults are the window's first values";
    // Station 1, function 3, start 0x0309, 0x000C = 12 registers, then the CRC. The reply to it is
    // 3 header bytes + 24 data bytes + 2 CRC bytes = 29.
    EXPECT_EQ(card->framesReceived(), (std::vector<Bytes>{{0x01, 0x03, 0x03, 0x09, 0x00, 0x0C, 0x95, 0x89}}));

    card->setBlock(CardBlock);
    ASSERT_EQ(PollModbus(comm, tables, buffers, record, QuickSleep).result, ResultSuccess);
    // The first block byte, 0x88, splits into its top bit, which gives position 1 here, and the
    // rest, which gives position 8 on the next line. In the same way 0x85 gives source 5.
    EXPECT_EQ(record.selectedPosition(CardList::RL1_OpenClose), 1);
    EXPECT_EQ(record.selectedPosition(CardList::RL1_Status), 8);
    EXPECT_EQ(record.selectedPosition(CardList::RL2_Status), 5);
    EXPECT_EQ(record.selectedPosition(CardList::RL3_Status), 1);
    EXPECT_EQ(record.editText(CardEdit::Signaltimesetting), "7");
    // Two bytes, high one first: 0x12 * 256 + 0x34 = 4608 + 52 = 4660.
    EXPECT_EQ(record.editText(CardEdit::SDDelaytime), "4660");
    EXPECT_EQ(record.selectedPosition(CardList::INPUT), 2);
    EXPECT_EQ(SummaryWord(record, 0), 0x8102);
    EXPECT_EQ(SummaryWord(record, 1), 0x4011);
}

TEST_F(ModbusExchangeTest, UpdateModbusWritesTheCardsBlock)
{
    startCard();
    // Moves the card away from its defaults first. The write below carries the default settings,
    // so on a new card the block would look right without any write.
    card->setBlock(CardBlock);
    openAt(9600);
    CardRecord record;
    ASSERT_EQ(UpdateModbus(comm, tables, buffers, record, 3, 30, QuickSleep).result, ResultSuccess);
    EXPECT_EQ(HexString(buffers.RxBuf, ModbusWriteAckSize), "01 10 03 09 00 0C 10 4A");
    EXPECT_EQ(HexString(card->block()), HexString(CardSimulator::DefaultBlock()));

    const CardRecord edited = EditedRecord();
    ASSERT_EQ(UpdateModbus(comm, tables, buffers, edited, 9, 9999, QuickSleep).result, ResultSuccess);
    // The expected block comes from the encoder directly, with the same record and the same two
    // numbers, and so does not depend on the frame that carried it. 9999 travels as 0x27 0x0F.
    EXPECT_EQ(HexString(card->block()), HexString(EncodeSettingBlock(ReadSettingsForWrite(edited, 9, 9999))));
}

TEST_F(ModbusExchangeTest, ModbusFailures)
{
    struct Case {
        const char* name;
        std::set<Fault> faults;
        // The poll and the update run against the same fault but may end differently: a wrong echo
        // concerns the write acknowledgement, so that row expects the poll to succeed.
        int poll;        // PollModbus result; controls unchanged unless success
        int update;      // UpdateModbus result
        bool written;    // whether the card took the write
        bool modbusSpoken = true;
        std::uint8_t exception = 0;  // the exception code both outcomes carry
    };
    const Case cases[] = {
        {"silent", {Fault::ModbusSilent}, ResultNoReply, ResultNoReply, false},
        {"text only", {}, ResultNoReply, ResultNoReply, false, false},
        // The card took the write, but an acknowledgement whose CRC is wrong
        // cannot say so: never a success.
        {"bad CRC", {Fault::ModbusBadCrc}, ResultChecksum, ResultRejected, true},
        {"wrong station", {Fault::ModbusWrongStation}, ResultBadHeader, ResultRejected, false},
        {"exception", {Fault::ModbusException}, ResultChecksum, ResultRejected, false, true, 0x04},
        {"wrong echo", {Fault::ModbusWrongEcho}, ResultSuccess, ResultRejected, false},
    };
    const CardRecord edited = EditedRecord();
    // Uses the same 5 and 1234 as the UpdateModbus call in the loop; change them together, or the
    // row whose write is taken fails.
    const Bytes written = EncodeSettingBlock(ReadSettingsForWrite(edited, 5, 1234));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorOptions options = Unpaced(c.faults);
        options.modbus = c.modbusSpoken;
        // A new card for each row, so the block is back at its defaults and the frame count at
        // zero.
        startCard(options);
        openAt(9600);

        CardRecord record = edited;
        const ExchangeOutcome poll = PollModbus(comm, tables, buffers, record, QuickSleep);
        EXPECT_EQ(poll.result, c.poll);
        EXPECT_EQ(poll.modbusException, c.exception);
        if (c.poll != ResultSuccess) {
            EXPECT_TRUE(record == edited);
        }

        // Sends the untouched edited record, not the polled one: after a successful poll the
        // polled record holds the card's values, and writing those back would not show on the
        // card.
        const ExchangeOutcome update = UpdateModbus(comm, tables, buffers, edited, 5, 1234, QuickSleep);
        EXPECT_EQ(update.result, c.update);
        EXPECT_EQ(update.modbusException, c.exception);
        EXPECT_EQ(HexString(card->block()), HexString(c.written ? written : CardSimulator::DefaultBlock()));
        // One poll and one update, with no retry after a failure. The count holds for the silent
        // and the text-only card too, so the simulator records requests it does not answer.
        EXPECT_EQ(card->framesReceived().size(), 2u);
        comm.Close();
    }
}

TEST_F(ModbusExchangeTest, StaleBytesOfALongReplyAreDrainedBeforeTheNextExchange)
{
    // The surplus is a valid write acknowledgement.
    startCard(Unpaced({Fault::LongReply}));
    openAt(9600);
    CardRecord record;
    ASSERT_EQ(PollModbus(comm, tables, buffers, record, QuickSleep).result, ResultSuccess);
    // From here the card says nothing, so anything the next exchange could read would be left over
    // from the poll.
    card->setFaults({Fault::ModbusSilent});
    EXPECT_EQ(UpdateModbus(comm, tables, buffers, record, 3, 30, QuickSleep).result, ResultNoReply);
}

TEST_F(ModbusExchangeTest, ASplitModbusReplyIsReadWhole)
{
    SimulatorOptions options;  // paced: the read starts with the first piece, the rest arrive while it waits
    options.faults = {Fault::SplitReply};
    startCard(options);
    card->setBlock(CardBlock);
    openAt(9600);
    CardRecord record;
    ASSERT_EQ(PollModbus(comm, tables, buffers, record, QuickSleep).result, ResultSuccess);
    // The delay is the eighth register, so it sits at offsets 17 and 18 of the 29-byte reply,
    // behind the 3 header bytes and seven registers. A fresh record would show 30 here.
    EXPECT_EQ(record.editText(CardEdit::SDDelaytime), "4660");
}
