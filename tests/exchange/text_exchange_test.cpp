// Text-protocol exchanges through a real TRIComm on the simulator's pty.
#include <functional>

#include "card_record.h"
#include "card_settings.h"
#include "results.h"
#include "sim_fixture.h"
#include "text_frames.h"

namespace {

// Gives the five text exchanges one signature, so the tables below can name an exchange and run it
// without knowing its own arguments.
struct TextCall {
    const char* name;
    std::function<int(TRIComm&, CardRecord&)> run;
    bool isSet;
};

// The numbers here are fixed, and the expected blocks in TextSetsChangeTheCardsBlock repeat them:
// 5 and 1234 for UpdateText, 7 for the signal time, 9999 for the delay. Change both places
// together.
const TextCall Calls[] = {
    {"PollText", [](TRIComm& c, CardRecord& r) { return PollText(c, r, QuickSleep).result; }, false},
    {"UpdateText", [](TRIComm& c, CardRecord& r) { return UpdateText(c, r, 5, 1234, QuickSleep).result; }, true},
    {"RestoreDefaults", [](TRIComm& c, CardRecord&) { return RestoreDefaults(c, QuickSleep).result; }, true},
    {"SetInputSignalTime", [](TRIComm& c, CardRecord&) { return SetInputSignalTime(c, 7, QuickSleep).result; }, true},
    {"SetShutdownDelay", [](TRIComm& c, CardRecord&) { return SetShutdownDelay(c, 9999, QuickSleep).result; }, true},
};

// Looks an exchange up by its text. A name that is not in the table throws, so a misspelt row
// fails its test instead of being skipped.
const TextCall& Call(const std::string& name)
{
    for (const auto& call : Calls)
        if (name == call.name)
            return call;
    throw std::invalid_argument(name);
}

}  // namespace

TEST_F(SimulatorTest, PollTextReadsTheCardsBlockIntoTheControls)
{
    startCard();
    // Set before the poll, and unlike a fresh record in the fields checked below, so values left
    // over from the record's construction cannot pass for values read.
    card->setBlock(CardBlock);
    openAt(2400);
    CardRecord record;
    ASSERT_EQ(PollText(comm, record, QuickSleep).result, ResultSuccess);

    // A relay's byte holds two controls: the top bit is the open/close position, the rest the
    // source. 0x88 gives 1 and 8, 0x85 gives 1 and 5, and 0x01 gives 0 and 1.
    EXPECT_EQ(record.selectedPosition(CardList::RL1_OpenClose), 1);
    EXPECT_EQ(record.selectedPosition(CardList::RL1_Status), 8);
    EXPECT_EQ(record.selectedPosition(CardList::RL2_OpenClose), 1);
    EXPECT_EQ(record.selectedPosition(CardList::RL2_Status), 5);
    EXPECT_EQ(record.selectedPosition(CardList::RL3_OpenClose), 0);
    EXPECT_EQ(record.selectedPosition(CardList::RL3_Status), 1);
    // The card's fourth byte is 0x07, yet the record keeps the 3 it was built with.
    EXPECT_EQ(record.selectedPosition(CardList::RL4_Status), 3) << "a query never writes relay 4";
    EXPECT_EQ(record.editText(CardEdit::Signaltimesetting), "7");
    EXPECT_EQ(record.editText(CardEdit::SDDelaytime), "4660");
    EXPECT_EQ(record.selectedPosition(CardList::INPUT), 2);
    // The last four block bytes, 81 02 40 11, make the two summary words, high byte first.
    EXPECT_EQ(SummaryWord(record, 0), 0x8102);
    EXPECT_EQ(SummaryWord(record, 1), 0x4011);
    EXPECT_EQ(card->framesReceived(), std::vector<Bytes>{BuildPollTextFrame()});
}

TEST_F(SimulatorTest, TextSetsChangeTheCardsBlock)
{
    const CardRecord edited = EditedRecord();
    struct Case {
        const char* call;
        Bytes expected;  // the card's block afterwards
    };
    Bytes signalTime = CardBlock;
    signalTime[5] = 7;
    // Starts as a copy of the block the card will hold, so the comparison also shows that a set
    // for one value leaves the other bytes as they were.
    Bytes delay = CardBlock;
    // 0x27 * 256 + 0x0F = 9984 + 15 = 9999, high byte first.
    delay[6] = 0x27;  // 9999
    delay[7] = 0x0F;
    const Case cases[] = {
        {"UpdateText", EncodeSettingBlock(ReadSettingsForWrite(edited, 5, 1234))},
        {"RestoreDefaults", CardSimulator::DefaultBlock()},
        {"SetInputSignalTime", signalTime},
        {"SetShutdownDelay", delay},
    };
    startCard();
    openAt(2400);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // One card serves all the rows, so the block is put back each time; otherwise a row would
        // start from what the previous set wrote.
        card->setBlock(CardBlock);
        CardRecord record = edited;
        EXPECT_EQ(Call(c.call).run(comm, record), ResultSuccess);
        EXPECT_EQ(HexString(card->block()), HexString(c.expected));
        EXPECT_TRUE(record == edited) << "a set never changes the controls";
    }
}

TEST_F(SimulatorTest, TextFailuresLeaveControlsAndCardAlone)
{
    struct Case {
        const char* call;
        std::set<Fault> faults;
        int expected;
        bool textSpoken = true;
    };
    // A reply that is cut short counts as a checksum failure, and garbage as a bad header. A
    // refused set has a result of its own, apart from a card that does not answer.
    const Case cases[] = {
        {"PollText", {Fault::Silent}, ResultNoReply},
        {"UpdateText", {Fault::Silent}, ResultNoReply},
        {"RestoreDefaults", {Fault::Silent}, ResultNoReply},
        {"SetInputSignalTime", {Fault::Silent}, ResultNoReply},
        {"SetShutdownDelay", {Fault::Silent}, ResultNoReply},
        {"PollText", {}, ResultNoReply, false},  // a card that speaks only Modbus
        {"PollText", {Fault::BadHeader}, ResultBadHeader},
        {"PollText", {Fault::Garbage}, ResultBadHeader},
        {"PollText", {Fault::BadChecksum}, ResultChecksum},
        {"PollText", {Fault::ShortReply}, ResultChecksum},
        {"UpdateText", {Fault::RejectSets}, ResultRejected},
        {"RestoreDefaults", {Fault::RejectSets}, ResultRejected},
        {"SetInputSignalTime", {Fault::RejectSets}, ResultRejected},
        {"SetShutdownDelay", {Fault::RejectSets}, ResultRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ", result " + ResultName(c.expected));
        SimulatorOptions options = Unpaced(c.faults);
        options.text = c.textSpoken;
        // A new card per row, because the faults and the spoken protocol are handed over when it
        // is created. It starts with no recorded frames, which the count of one below relies on.
        startCard(options);
        // Not the default block: a RestoreDefaults that took effect in spite of the refusal would
        // otherwise leave the card looking untouched.
        card->setBlock(CardBlock);
        openAt(2400);
        // Differs from both the defaults and the card's block, so a failed poll that still wrote
        // some controls is noticed.
        const CardRecord before = EditedRecord();
        CardRecord record = before;
        EXPECT_EQ(Call(c.call).run(comm, record), c.expected);
        EXPECT_TRUE(record == before);
        EXPECT_EQ(HexString(card->block()), HexString(CardBlock));
        EXPECT_EQ(card->framesReceived().size(), 1u) << "one request, no retry";
        comm.Close();
    }
}

TEST_F(SimulatorTest, PollTextStopsAtASourceOutOfRange)
{
    Bytes block = CardSimulator::DefaultBlock();
    block[0] = 0x84;  // relay 1: normally closed, source 4
    block[1] = 0x89;  // relay 2: normally closed, source 9 is not in the list
    startCard();
    card->setBlock(block);
    openAt(2400);
    CardRecord record = EditedRecord();
    // The card holds 3 here. The signal time comes after the relays in the block, so an 8 that
    // survives shows that the poll stopped before reaching it.
    record.setEditText(CardEdit::Signaltimesetting, "8");
    const CardRecord before = record;
    ASSERT_EQ(PollText(comm, record, QuickSleep).result, ResultOverRange);

    // What was decoded before the stop is kept and not rolled back: relay 1 moves from source 6 to
    // 4 and to normally closed. Relay 2 keeps its old source, since 9 was refused, and the later
    // fields stay as they were.
    CardRecord expected = before;
    expected.selectPosition(CardList::RL1_OpenClose, 1);
    expected.selectPosition(CardList::RL1_Status, 4);
    expected.selectPosition(CardList::RL2_OpenClose, 1);
    EXPECT_TRUE(record == expected);
    EXPECT_EQ(record.editText(CardEdit::Signaltimesetting), "8");
}

TEST_F(SimulatorTest, StaleBytesOfALongReplyAreDrainedBeforeTheNextExchange)
{
    // The surplus after each reply looks like a set acknowledgement; a tool
    // that took it for the next reply would report a silent card's set as done.
    startCard(Unpaced({Fault::LongReply}));
    openAt(2400);
    CardRecord record;
    // The poll reads at most 30 bytes, so part of the padded reply is still waiting in the link
    // when it returns.
    ASSERT_EQ(PollText(comm, record, QuickSleep).result, ResultSuccess);
    // With the card silent, an acknowledgement could come from nowhere but those leftovers.
    card->setFaults({Fault::Silent});
    EXPECT_EQ(UpdateText(comm, record, 3, 30, QuickSleep).result, ResultNoReply);
    EXPECT_EQ(RestoreDefaults(comm, QuickSleep).result, ResultNoReply);
}

TEST_F(SimulatorTest, ASplitTextReplyIsReadWhole)
{
    SimulatorOptions options;  // paced: the read starts with the first piece, the rest arrive while it waits
    options.faults = {Fault::SplitReply};
    startCard(options);
    card->setBlock(CardBlock);
    openAt(2400);
    CardRecord record;
    ASSERT_EQ(PollText(comm, record, QuickSleep).result, ResultSuccess);
    EXPECT_EQ(record.editText(CardEdit::SDDelaytime), "4660");
    // This word is the last two bytes of the block, so it arrives near the end of the reply; a
    // fresh record would show 0x800C.
    EXPECT_EQ(SummaryWord(record, 1), 0x4011);
}
