// Soak: alternating Polls and Update Alls against the simulated card, the
// same command flow the window runs. Every Update All writes another setting
// set (hidden summary bits included) and every Poll must read it back
// unchanged; the card must hold exactly what was last written; no descriptor
// may leak. Every fourth pair goes through Modbus RTU (the text query reply
// cut short, text sets refused).
//
// Only the exchanges' fixed sleeps are shortened, through their SleepFn: each
// ends as soon as the card has answered and its whole answer is queued (the
// card's thread may wait for the CPU on a loaded machine longer than a read's
// deadline alone).
// The card is unpaced and pads every reply past the read limit, so each read
// ends at its limit instead of its deadline; the padding is what Drain and
// the purge at open must clear away. RELAYCARD_SOAK_ITERATIONS sets the
// number of commands (default 1000).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "card_commands.h"
#include "card_simulator.h"
#include "card_wait.h"
#include "modbus_frames.h"
#include "open_descriptors.h"
#include "recording_view.h"
#include "text_frames.h"

namespace {

int Iterations()
{
    const char* text = std::getenv("RELAYCARD_SOAK_ITERATIONS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 1000;
}

// Setting set number n, all within what Update All accepts.
void ChangeSettings(RecordingView& view, int n)
{
    for (int relay = 1; relay <= 3; ++relay) {
        view.selectPosition(RelaySourceList(relay), (n + relay * 2) % RelaySourceCount);
        view.selectPosition(RelayContactList(relay), (n >> relay) & 1);
    }
    view.setEditText(CardEdit::Signaltimesetting, std::to_string(1 + n % 9));
    view.setEditText(CardEdit::SDDelaytime, std::to_string(n * 37 % 10000));
    view.selectPosition(CardList::INPUT, n % InputUsageCount);
    const std::uint32_t bits = static_cast<std::uint32_t>(n) * 2654435761u;  // every bit moves
    for (int bit = 0; bit < 16; ++bit) {
        view.setTicked(0, bit, (bits >> bit) & 1);
        view.setTicked(1, bit, (bits >> (16 + bit)) & 1);
    }
}

}  // namespace

TEST(Soak, AlternatingPollsAndUpdateAllsLoseNothing)
{
    const int commandsToRun = Iterations();
    CRC16 tables;
    LoadCrcTables(tables);
    SimulatorOptions options;
    options.pace = false;
    CardSimulator card(options);
    ASSERT_TRUE(card.start());
    setenv("RELAYCARD_COM1", card.slavePath().c_str(), 1);

    TRIComm comm;
    CommandState state;
    RecordingView view;
    CardAnswerWait answerWait(card);
    CardCommands commands(comm, tables, state, view, [&answerWait](int ms) { answerWait(ms); });

    const std::set<Fault> textPath = {Fault::LongReply};
    const std::set<Fault> modbusPath = {Fault::LongReply, Fault::ShortReply, Fault::RejectSets};
    const int descriptors = OpenDescriptorCount();
    const auto start = std::chrono::steady_clock::now();
    int polls = 0, updates = 0, viaModbus = 0;
    int modbusRequests = 0;
    auto countModbusRequests = [&] {
        for (const Bytes& frame : card.framesReceived())
            modbusRequests += frame[0] == ModbusStation;
        card.clearFrames();
    };
    for (int i = 0; i < commandsToRun; ++i) {
        const int pair = i / 2;
        const bool modbus = pair % 4 == 3;
        card.setFaults(modbus ? modbusPath : textPath);
        viaModbus += modbus;
        if (i % 2 == 0) {
            ChangeSettings(view, pair);
            const Bytes expected = EncodeSettingBlock(
                ReadSettingsForWrite(view, 1 + pair % 9, pair * 37 % 10000));
            ASSERT_EQ(commands.UpdateAll(view.portAddress()), CommandOutcome::Success) << "command " << i;
            ASSERT_EQ(HexString(card.block()), HexString(expected)) << "command " << i;
            ++updates;
        } else {
            const Bytes held = card.block();
            const CardRecord written = view.record;
            view.record = CardRecord();  // so the Poll must bring everything back
            view.selectPosition(CardList::RL4_Status, written.selectedPosition(CardList::RL4_Status));
            view.selectPosition(CardList::RL4_OpenClose, written.selectedPosition(CardList::RL4_OpenClose));
            ASSERT_EQ(commands.Poll(view.portAddress()), CommandOutcome::Success) << "command " << i;
            ASSERT_TRUE(view.record == written) << "command " << i;
            ASSERT_EQ(card.block(), held) << "a Poll changed the card, command " << i;
            ++polls;
        }
        ASSERT_FALSE(comm.IsOpen());
        ASSERT_EQ(view.status, i % 2 == 0 ? "UPDATE SUCCESS" : "POLLING SUCCESS");
        ASSERT_TRUE(view.boxes.empty());
        if (i % 100 == 99)
            countModbusRequests();
    }
    countModbusRequests();
    EXPECT_EQ(modbusRequests, viaModbus) << "one Modbus request for each command sent that way";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "descriptors leaked";
    std::printf("soak: %d commands (%d Polls, %d Update Alls, %d of them through Modbus) in %.1f s\n",
                commandsToRun, polls, updates, viaModbus, seconds);
    RecordProperty("commands", commandsToRun);
    unsetenv("RELAYCARD_COM1");
}
