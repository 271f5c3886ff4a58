// The command flow (Poll, Update All, the port toggle, Return Default, Time
// Setting) against the card simulator, reached through RELAYCARD_COM<n>.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "card_commands.h"
#include "card_settings.h"
#include "card_simulator.h"
#include "input_wait.h"
#include "recording_view.h"
#include "text_frames.h"

namespace {

// A block that differs from the simulator's default, so a test can tell a write or a restore from
// a card left alone. The tests read byte 5 as the input signal time (7) and bytes 6 and 7, high
// byte first, as the shutdown delay: 0x12, 0x34 gives 0x1234, which is 4660.
const Bytes CardBlock = {0x88, 0x85, 0x01, 0x07, 0x01, 0x07, 0x12, 0x34, 0x02, 0x00, 0x81, 0x02, 0x40, 0x11};
const char* const MissingDevice = "/nonexistent/relaycard-tty";

// The last two arguments choose the protocols the card answers: Unpaced({}, false, true) is a card
// that knows Modbus alone, and makes a command go on to its second attempt.
SimulatorOptions Unpaced(std::set<Fault> faults = {}, bool text = true, bool modbus = true)
{
    SimulatorOptions options;
    options.pace = false;
    options.faults = std::move(faults);
    options.text = text;
    options.modbus = modbus;
    return options;
}

// The exchange's sleep, ended as soon as the card's reply begins.
void QuickSleep(int ms) { SleepUntilInput(ms); }

// Builds the line the recording view logs for a message box, so the expected logs follow the
// wording in BoxText instead of copying it.
std::string Box(MessageBoxKind kind) { return std::string("box: ") + BoxText(kind).text; }

// "~00P003ALL" for a text request, "modbus 03" / "modbus 10" for Modbus.
std::vector<std::string> Kinds(const std::vector<Bytes>& frames)
{
    std::vector<std::string> kinds;
    for (const auto& frame : frames) {
        // The length is tested first because ten bytes are copied out. A shorter frame, or one
        // without the leading '~', counts as Modbus.
        if (frame.size() >= 10 && frame[0] == '~') {
            kinds.emplace_back(frame.begin(), frame.begin() + 10);
        } else {
            char name[16];
            // The second byte of a Modbus request is its function code, so 0x03 becomes "modbus
            // 03". A frame of a single byte has none and is shown as 00. Two hex digits make nine
            // characters, well inside the buffer.
            std::snprintf(name, sizeof name, "modbus %02X", frame.size() > 1 ? frame[1] : 0);
            kinds.emplace_back(name);
        }
    }
    return kinds;
}

using Log = std::vector<std::string>;

// Fixture shared by the command tests. A test starts one or more simulated cards, runs commands
// through commands(), and then compares three records: the view's log, the frames the card
// received and the card's block. The port and the state live here, outside the command object, so
// a test can also look at them or force them between calls.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadCrcTables(tables);
        // What an earlier command left, to see what is kept.
        view.colour = StatusColour::Red;
        view.status = "earlier";
    }

    CardSimulator& startCard(SimulatorOptions options = Unpaced(), int com = 1)
    {
        cards.push_back(std::make_unique<CardSimulator>(options));
        // This has to be EXPECT: gtest's ASSERT macros return without a value, which a function
        // that returns a reference cannot do.
        EXPECT_TRUE(cards.back()->start());
        // The final 1 overwrites an earlier value, so each new card takes over its COM number from
        // the one before it.
        setenv(("RELAYCARD_COM" + std::to_string(com)).c_str(), cards.back()->slavePath().c_str(), 1);
        return *cards.back();
    }
    // Gives the first card, not the latest. A loop that starts a card for each case must therefore
    // clear cards first, or it would go on checking the old one. With no card started, front() is
    // undefined.
    CardSimulator& card() { return *cards.front(); }

    CardCommands& commands()
    {
        // Built on first use, so a test that wants another sleep must set it before its first call
        // here. Later calls return the same object, which means its report and reply wait carry
        // over from one case to the next.
        if (!commands_)
            commands_ = std::make_unique<CardCommands>(comm, tables, state, view, sleep);
        return *commands_;
    }

    // The state's flag and the port object are separate records of the same fact, and a command
    // must leave both closed.
    void expectPortReleased()
    {
        EXPECT_FALSE(state.PortOpen);
        EXPECT_FALSE(comm.IsOpen());
    }

    CRC16 tables;
    TRIComm comm;
    CommandState state;
    RecordingView view;
    SleepFn sleep = QuickSleep;
    // Held by pointer so that a reference from startCard stays valid when a second card makes the
    // vector grow; the toggle test uses two at once.
    std::vector<std::unique_ptr<CardSimulator>> cards;

private:
    // Declared last and so destroyed first, while the port, tables, state and view it was built
    // with still exist.
    std::unique_ptr<CardCommands> commands_;
};

}  // namespace

// --- Poll ---------------------------------------------------------------

TEST_F(CommandTest, PollOutcomes)
{
    // A block the card sends with good checksums but whose first byte Poll does not accept, which
    // separates a range failure from a checksum failure.
    Bytes overRange = CardSimulator::DefaultBlock();
    overRange[0] = 0x09;
    struct Case {
        const char* name;
        SimulatorOptions options;
        Bytes block;
        Log log;
        std::vector<std::string> frames;
        CommandOutcome outcome;
        std::uint8_t exception = 0;  // the report's Modbus exception code
    };
    // Poll tries text first and goes on to Modbus when the text attempt brings no usable block.
    // Each attempt logs its own "clear", so two of them mean that both were made, and the message
    // comes once, after the last attempt.
    const Case cases[] = {
        {"text answers", Unpaced(), CardBlock, {"clear", "blue: POLLING SUCCESS"}, {"~00P003ALL"},
         CommandOutcome::Success},
        {"only Modbus answers", Unpaced({}, false, true), CardBlock,
         {"clear", "clear", "blue: POLLING SUCCESS"}, {"~00P003ALL", "modbus 03"}, CommandOutcome::Success},
        {"neither answers", Unpaced({Fault::Silent}), CardBlock,
         {"clear", "clear", "red: No data Return!"}, {"~00P003ALL", "modbus 03"}, CommandOutcome::NoReply},
        {"checksums fail", Unpaced({Fault::BadChecksum, Fault::ModbusBadCrc}), CardBlock,
         {"clear", "clear", "red: POLLING checksum error FAIL"}, {"~00P003ALL", "modbus 03"},
         CommandOutcome::Failed},
        {"source over range", Unpaced(), overRange,
         {"clear", "clear", "red: Return data over range FAIL"}, {"~00P003ALL", "modbus 03"},
         CommandOutcome::Failed},
        {"another station answers", Unpaced({Fault::BadHeader, Fault::ModbusWrongStation}), CardBlock,
         {"clear", "clear"}, {"~00P003ALL", "modbus 03"}, CommandOutcome::Failed},
        {"exception reply", Unpaced({Fault::ModbusException}, false, true), CardBlock,
         {"clear", "clear", "red: POLLING checksum error FAIL"}, {"~00P003ALL", "modbus 03"}, CommandOutcome::Failed, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the previous case's simulator, so that card() means the new one and its list of
        // frames starts empty.
        cards.clear();
        // Assigned in place: the command object was given this very view and goes on using it. The
        // new view has an empty log, but the red colour must be set again.
        view = RecordingView();
        view.colour = StatusColour::Red;
        startCard(c.options).setBlock(c.block);
        EXPECT_EQ(commands().Poll(view.portAddress()), c.outcome);
        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(commands().Report().modbusException, c.exception);
        EXPECT_EQ(Kinds(card().framesReceived()), c.frames);
        expectPortReleased();
        EXPECT_TRUE(state.OpenOffered);
        // The delay edit shows bytes 6 and 7 of CardBlock in decimal: 0x12 * 256 + 0x34 = 4608 +
        // 52 = 4660.
        if (c.outcome == CommandOutcome::Success) {
            EXPECT_EQ(view.editText(CardEdit::SDDelaytime), "4660");
            EXPECT_EQ(view.selectedPosition(CardList::RL1_Status), 8);
        }
        // Picks out the case where another station answers, the one failure that logs nothing
        // after its two clears. No message means no new colour either, so the red set above must
        // survive.
        if (c.log.size() == 2 && c.outcome != CommandOutcome::Success) {
            EXPECT_EQ(view.status, "");
            EXPECT_EQ(view.colour, StatusColour::Red) << "the colour stays";
        }
    }
}

// Why a command failed, which the front ends word: another station's reply
// is a kind of its own, never an empty status line to be read.
TEST_F(CommandTest, TheReportSaysWhyACommandFailed)
{
    const struct {
        const char* name;
        SimulatorOptions options;
        bool update;
        CommandFailure failure;
    } cases[] = {
        {"poll: text answers", Unpaced(), false, CommandFailure::None},
        {"poll: neither answers", Unpaced({Fault::Silent}), false, CommandFailure::NoReply},
        {"poll: checksums fail", Unpaced({Fault::BadChecksum, Fault::ModbusBadCrc}), false,
         CommandFailure::ChecksFailed},
        {"poll: another station answers", Unpaced({Fault::BadHeader, Fault::ModbusWrongStation}), false,
         CommandFailure::OtherStation},
        // The status line says "No data Return!": the attempts are worded, not another station.
        {"poll: another station in text, Modbus silent", Unpaced({Fault::BadHeader}, true, false), false,
         CommandFailure::ChecksFailed},
        {"poll: exception reply", Unpaced({Fault::ModbusException}, false, true), false,
         CommandFailure::ModbusException},
        {"update: both refuse", Unpaced({Fault::RejectSets, Fault::ModbusWrongEcho}), true,
         CommandFailure::Refused},
        {"update: exception reply", Unpaced({Fault::RejectSets, Fault::ModbusException}), true,
         CommandFailure::ModbusException},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cards.clear();
        view = RecordingView();
        // Valid times, so that the Update All cases get past the input tests and reach the card.
        // Poll does not need them.
        view.setTimes("5", "1234");
        startCard(c.options).setBlock(CardBlock);
        const CommandOutcome outcome =
            c.update ? commands().UpdateAll(view.portAddress()) : commands().Poll(view.portAddress());
        EXPECT_EQ(commands().Report().failure, c.failure);
        // The outcome must be the one OutcomeOf derives from the failure, so a front end may use
        // either without getting two different answers.
        EXPECT_EQ(outcome, OutcomeOf(c.failure));
        EXPECT_EQ(commands().Report().outcome, outcome);
    }
}

// --- Update All ---------------------------------------------------------

TEST_F(CommandTest, UpdateAllOutcomes)
{
    struct Case {
        const char* name;
        SimulatorOptions options;
        Log log;
        std::vector<std::string> frames;
        // Whether the card's block ends up as the view's settings; otherwise it must still be
        // CardBlock, byte for byte.
        bool written;
        CommandOutcome outcome;
        std::uint8_t exception = 0;  // the report's Modbus exception code
    };
    // The order is text, then Modbus, as in Poll, but Update All logs "clear" once for the whole
    // command. RejectSets refuses the text request and leaves Modbus free to write, which is how
    // the second case succeeds after two frames.
    const Case cases[] = {
        {"text acknowledges", Unpaced(), {"clear", "blue: UPDATE SUCCESS"}, {"~00S018ALL"}, true,
         CommandOutcome::Success},
        {"Modbus acknowledges", Unpaced({Fault::RejectSets}), {"clear", "blue: UPDATE SUCCESS"},
         {"~00S018ALL", "modbus 10"}, true, CommandOutcome::Success},
        {"neither answers", Unpaced({Fault::Silent}), {"clear", "red: No data Return!"},
         {"~00S018ALL", "modbus 10"}, false, CommandOutcome::NoReply},
        {"wrong echo", Unpaced({Fault::RejectSets, Fault::ModbusWrongEcho}),
         {"clear", "red: Return data over range FAIL"}, {"~00S018ALL", "modbus 10"}, false,
         CommandOutcome::Failed},
        {"exception reply", Unpaced({Fault::RejectSets, Fault::ModbusException}),
         {"clear", "red: Return data over range FAIL"}, {"~00S018ALL", "modbus 10"}, false,
         CommandOutcome::Failed, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cards.clear();
        view = RecordingView();
        // These settings must differ from CardBlock, or a write could not be told from none. The
        // time changes from 7 to 5, and the delay from 4660 to 1234, which is 0x04, 0xD2 in the
        // block.
        view.selectPosition(CardList::RL2_Status, 7);
        view.setTicked(1, 9, true);
        view.setTimes("5", "1234");
        startCard(c.options).setBlock(CardBlock);
        EXPECT_EQ(commands().UpdateAll(view.portAddress()), c.outcome);
        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(commands().Report().modbusException, c.exception);
        EXPECT_EQ(Kinds(card().framesReceived()), c.frames);
        // The two fields take the parsed edits before anything is sent, so they hold the new
        // values even when the card refuses or stays silent.
        EXPECT_EQ(state.InputSignalTime, 5);
        EXPECT_EQ(state.ShutdownDelay, 1234);
        // Built with the same encoder from the view as it stands after the command, so this checks
        // that the settings arrive whole, not how each one is encoded.
        const Bytes expected = c.written ? EncodeSettingBlock(ReadSettingsForWrite(view.controls(), 5, 1234)) : CardBlock;
        EXPECT_EQ(HexString(card().block()), HexString(expected));
        expectPortReleased();
    }
}

// The tests run in a fixed order and the first failure ends the command: time empty, delay empty,
// time not a number, delay not a number, time out of range, delay out of range. Each field is
// stored as soon as its edit parses, which is before the range tests.
TEST_F(CommandTest, UpdateAllTestsItsInputInOrderAndSendsNothingOnAFailure)
{
    struct Case {
        const char* signal;
        const char* delay;
        std::string shown;
        std::int32_t signalField;  // the fields afterwards
        std::int32_t delayField;
    };
    const std::string unchanged = "";
    // Several rows break two rules to pin the order. An empty time beats a delay of 10000, and "0"
    // with "10000" reports the time. In the fifth row the time 4 is stored, then 2147483648, one
    // more than a 32-bit signed integer holds, fails to parse and leaves the delay field alone.
    const Case cases[] = {
        {"", "", Box(MessageBoxKind::SignalTimeEmpty), -7, -7},
        {"", "10000", Box(MessageBoxKind::SignalTimeEmpty), -7, -7},
        {"3", "", Box(MessageBoxKind::DelayEmpty), -7, -7},
        {"3x", "30", "error: ''3x'' is not a valid integer value", -7, -7},
        {"4", "2147483648", "error: ''2147483648'' is not a valid integer value", 4, -7},
        {"0", "10000", Box(MessageBoxKind::SignalTimeRange), 0, 10000},
        {"10", "30", Box(MessageBoxKind::SignalTimeRange), 10, 30},
        {"3", "10000", Box(MessageBoxKind::DelayRange), 3, 10000},
        {"3", "-1", Box(MessageBoxKind::DelayRange), 3, -1},
    };
    startCard();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.signal + "', '" + c.delay + "'");
        view.log.clear();
        view.setTimes(c.signal, c.delay);
        // No case enters -7, so a field that still holds it was not written.
        state.InputSignalTime = state.ShutdownDelay = -7;
        EXPECT_EQ(commands().UpdateAll(view.portAddress()), CommandOutcome::BadInput);
        EXPECT_EQ(view.log, (Log{"clear", c.shown}));
        EXPECT_EQ(state.InputSignalTime, c.signalField);
        EXPECT_EQ(state.ShutdownDelay, c.delayField);
        expectPortReleased();
    }
    // Checked once after the loop, for all the cases together: the port was opened and released
    // each time, yet no byte reached the card.
    EXPECT_TRUE(card().framesReceived().empty());
    EXPECT_EQ(HexString(card().block()), HexString(CardSimulator::DefaultBlock()));
}

// The lowest and highest values accepted for both edits. For 9999 the card must hold 0x27 and
// 0x0F: 39 * 256 + 15 = 9999.
TEST_F(CommandTest, UpdateAllAcceptsTheBoundaries)
{
    startCard();
    for (auto [signal, delay] : {std::pair{1, 0}, std::pair{9, 9999}}) {
        view.setTimes(std::to_string(signal), std::to_string(delay));
        EXPECT_EQ(commands().UpdateAll(view.portAddress()), CommandOutcome::Success);
        const Bytes block = card().block();
        EXPECT_EQ(block[5], signal);
        EXPECT_EQ(block[6] * 256 + block[7], delay);
    }
}

// --- Opening the port ---------------------------------------------------

TEST_F(CommandTest, AFailedOpenShowsItsBoxAndChangesNothingElse)
{
    // No card is started here; the path leads nowhere, so each of the three commands fails at its
    // open.
    setenv("RELAYCARD_COM1", MissingDevice, 1);
    view.setTimes("", "");  // Update All fails the open before it looks at the edits
    const CardRecord controls = view.controls();
    EXPECT_EQ(commands().Poll(view.portAddress()), CommandOutcome::OpenFailed);
    EXPECT_EQ(commands().UpdateAll(view.portAddress()), CommandOutcome::OpenFailed);
    EXPECT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::OpenFailed);
    const std::string failed = Box(MessageBoxKind::OpenFailed);
    // There is no "clear" before the boxes: the status line is cleared only once the port is open,
    // which is why "earlier" is still there below.
    EXPECT_EQ(view.log, (Log{failed, failed, failed}));
    EXPECT_EQ(view.status, "earlier");
    EXPECT_EQ(view.colour, StatusColour::Red);
    EXPECT_TRUE(state.OpenOffered);
    EXPECT_EQ(view.caption, OpenCaption);
    EXPECT_TRUE(view.controls() == controls);
    expectPortReleased();
}

TEST_F(CommandTest, AFailedReopenAt9600ShowsTheBoxAndSendsNoModbus)
{
    // The device goes away while the text exchange runs (an adapter pulled
    // out): the command's own sleep is the only moment between the two opens.
    const std::string link = testing::TempDir() + "relaycard-com-" + std::to_string(getpid());
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "Update All" : "Poll");
        cards.clear();
        view = RecordingView();
        // A card that ignores the text request, so the command has to close the port and open it
        // again for Modbus. Reaching that point with Update All also needs times that pass its
        // input tests, which the new view supplies.
        CardSimulator& modbusOnly = startCard(Unpaced({}, false, true));
        // Clears away a link left by an interrupted run, since symlink fails when the name already
        // exists.
        unlink(link.c_str());
        ASSERT_EQ(symlink(modbusOnly.slavePath().c_str(), link.c_str()), 0);
        // Must come after startCard, which points the same variable straight at the pty; that path
        // would still open after the link has gone.
        setenv("RELAYCARD_COM1", link.c_str(), 1);
        // A command object of its own, because its sleep removes the link. The descriptor already
        // open is not affected by that, so the text exchange runs to its end and the next open by
        // name is the first thing to fail.
        CardCommands unplugging(comm, tables, state, view, [&](int) {
            unlink(link.c_str());
            SleepMs(10);
        });
        EXPECT_EQ(update ? unplugging.UpdateAll(view.portAddress()) : unplugging.Poll(view.portAddress()),
                  CommandOutcome::OpenFailed);
        EXPECT_EQ(view.log, (Log{"clear", Box(MessageBoxKind::OpenFailed)}));
        EXPECT_EQ(view.status, "");
        EXPECT_EQ(Kinds(modbusOnly.framesReceived()).size(), 1u) << "the text request only";
        expectPortReleased();
    }
}

// --- Port toggle --------------------------------------------------------

TEST_F(CommandTest, TheToggleHoldsAndReleasesThePort)
{
    // Two cards, so that the frames show which port a command really used.
    CardSimulator& com1 = startCard(Unpaced(), 1);
    CardSimulator& com2 = startCard(Unpaced(), 2);

    EXPECT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::Success);  // offers open -> holds port
    EXPECT_TRUE(state.PortOpen);
    EXPECT_FALSE(state.OpenOffered);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_EQ(view.caption, CloseCaption);

    // The view counts its COM choices from zero.
    view.comPort = 1;                 // COM2
    commands().ComPortChanged();      // holds port -> offers open; COM2 is not opened
    EXPECT_FALSE(state.PortOpen);
    EXPECT_TRUE(state.OpenOffered);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(view.caption, OpenCaption);
    // An empty log afterwards proves that the second call did not even write the caption again.
    view.log.clear();
    commands().ComPortChanged();      // offers open: nothing happens
    EXPECT_TRUE(view.log.empty());

    commands().TogglePort(view.portAddress());  // the new choice: COM2
    // Return Default takes no port address and uses the port the toggle holds. Its single frame
    // must therefore arrive at the second card and none at the first.
    EXPECT_EQ(commands().ReturnDefault(), CommandOutcome::Success);
    EXPECT_TRUE(com1.framesReceived().empty());
    EXPECT_EQ(com2.framesReceived().size(), 1u);

    EXPECT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::Success);  // holds port -> offers open
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_TRUE(state.OpenOffered);
    EXPECT_EQ(view.caption, OpenCaption);
}

TEST_F(CommandTest, OffersCloseWithoutAPortGoesBackToOffersOpen)
{
    startCard();
    for (bool byToggle : {true, false}) {
        // Forces the two flags apart: the button offers to close, but no port is held. Both ways
        // out must put the button right without opening anything, although a card is there to be
        // opened.
        state.PortOpen = false;
        state.OpenOffered = false;
        view.caption = CloseCaption;
        if (byToggle)
            commands().TogglePort(view.portAddress());
        else
            commands().ComPortChanged();
        EXPECT_TRUE(state.OpenOffered);
        EXPECT_EQ(view.caption, OpenCaption);
        expectPortReleased();
    }
}

TEST_F(CommandTest, PollAndUpdateAllFirstReleaseThePortTheToggleHolds)
{
    startCard();
    for (bool update : {false, true}) {
        SCOPED_TRACE(update ? "Update All" : "Poll");
        ASSERT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::Success);
        view.log.clear();
        EXPECT_EQ(update ? commands().UpdateAll(view.portAddress()) : commands().Poll(view.portAddress()),
                  CommandOutcome::Success);
        // The release comes before all else the command does, so the caption changes ahead of the
        // first "clear".
        EXPECT_EQ(view.log.front(), std::string("caption: ") + OpenCaption);
        EXPECT_TRUE(state.OpenOffered);
        expectPortReleased();
        // The command does not take the port back when it ends: Return Default finds none held and
        // is refused.
        EXPECT_EQ(commands().ReturnDefault(), CommandOutcome::PortClosed);
    }
}

// --- Return Default -----------------------------------------------------

TEST_F(CommandTest, ReturnDefaultOutcomes)
{
    struct Case {
        const char* name;
        std::set<Fault> faults;
        // Whether the toggle opens the port before the command. Without it the card must receive
        // no frame at all.
        bool held;
        Log log;
        bool restored;
    };
    const Case cases[] = {
        {"port not held", {}, false, {Box(MessageBoxKind::PortClosed)}, false},
        {"card confirms", {}, true, {"blue: SET DEFAULT PASS"}, true},
        {"card refuses", {Fault::RejectSets}, true, {"red: SET DEFAULT FAIL"}, false},
        {"card silent", {Fault::Silent}, true, {Box(MessageBoxKind::NoReply)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cards.clear();
        startCard(Unpaced(c.faults)).setBlock(CardBlock);
        // The toggle logs its caption, so it has to run before the log is cleared.
        if (c.held) {
            ASSERT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::Success);
        }
        view.log.clear();
        view.status = "earlier";
        const CardRecord controls = view.controls();
        commands().ReturnDefault();
        EXPECT_EQ(view.log, c.log);
        // A confirmed reset is judged by the card's own block and not by the message alone.
        // CardBlock differs from the default block, so the change is visible.
        EXPECT_EQ(HexString(card().block()), HexString(c.restored ? CardSimulator::DefaultBlock() : CardBlock));
        EXPECT_EQ(card().framesReceived().size(), c.held ? 1u : 0u);
        // The controls keep what they showed; the restored values appear there only after another
        // Poll.
        EXPECT_TRUE(view.controls() == controls);
        // Unlike Poll and Update All, this command leaves the port as it found it, even when the
        // card refuses or is silent.
        EXPECT_EQ(state.PortOpen, c.held);
        EXPECT_EQ(comm.IsOpen(), c.held);
        if (c.held) {
            // Here the toggle closes. If the port stayed open, the next case's toggle would close
            // it instead of opening the new card's.
            commands().TogglePort(view.portAddress());
        }
    }
}

// --- Time Setting -------------------------------------------------------

TEST_F(CommandTest, TimeSettingRefusesBadInputAndKeepsThePort)
{
    startCard();
    view.setTimes("3", "30");
    // The port is tested before the edits are used, and nothing is sent.
    EXPECT_EQ(commands().TimeSetting(), CommandOutcome::PortClosed);
    EXPECT_EQ(view.log, (Log{Box(MessageBoxKind::PortClosed)}));

    ASSERT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::Success);
    struct Case {
        const char* signal;
        const char* delay;
        std::string shown;
    };
    // The order of the tests is that of Update All, but no "clear" comes first, so the log holds
    // the one message and nothing else.
    const Case cases[] = {
        {"", "10000", Box(MessageBoxKind::SignalTimeEmpty)},
        {"3", "", Box(MessageBoxKind::DelayEmpty)},
        {"x", "30", "error: ''x'' is not a valid integer value"},
        {"3", "99999999999", "error: ''99999999999'' is not a valid integer value"},
        {"0", "10000", Box(MessageBoxKind::SignalTimeRange)},
        {"10", "30", Box(MessageBoxKind::SignalTimeRange)},
        {"3", "10000", Box(MessageBoxKind::DelayRange)},
    };
    // Marker values: none of the cases below enters 4 or 40, so a write to these fields would
    // show.
    state.InputSignalTime = 4;
    state.ShutdownDelay = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.signal + "', '" + c.delay + "'");
        view.log.clear();
        view.setTimes(c.signal, c.delay);
        EXPECT_EQ(commands().TimeSetting(), CommandOutcome::BadInput);
        EXPECT_EQ(view.log, Log{c.shown});
        EXPECT_TRUE(state.PortOpen);
        EXPECT_TRUE(comm.IsOpen());
    }
    EXPECT_TRUE(card().framesReceived().empty());
    EXPECT_EQ(state.InputSignalTime, 4) << "Update All's fields are not Time Setting's";
    EXPECT_EQ(state.ShutdownDelay, 40);
}

TEST_F(CommandTest, TimeSettingOutcomes)
{
    struct Case {
        const char* name;
        std::set<Fault> faults;
        Log log;
        std::vector<std::string> frames;
        bool timeWritten, delayWritten;
        CommandOutcome outcome;
    };
    // The two values travel in two frames, time first, and each gets its own message. The second
    // is sent if the first was answered at all, even with a refusal, and the command succeeds only
    // when the card takes both.
    const Case cases[] = {
        {"card confirms both", {},
         {"blue: SET Input Signal Time PASS", "blue: SET Shutdown Delay Time PASS"},
         {"~00S005IST", "~00S008SDT"}, true, true, CommandOutcome::Success},
        // A refused time does not keep the delay back.
        {"card refuses", {Fault::RejectSets},
         {"red: SET Input Signal Time FAIL", "red: SET Shutdown Delay Time FAIL"},
         {"~00S005IST", "~00S008SDT"}, false, false, CommandOutcome::Failed},
        // The delay taken does not hide the time refused.
        {"card refuses the time alone", {Fault::RejectSignalTime},
         {"red: SET Input Signal Time FAIL", "blue: SET Shutdown Delay Time PASS"},
         {"~00S005IST", "~00S008SDT"}, false, true, CommandOutcome::Failed},
        // No reply to the time: the delay is not sent.
        {"card silent", {Fault::Silent}, {Box(MessageBoxKind::NoReply)}, {"~00S005IST"}, false, false,
         CommandOutcome::NoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cards.clear();
        startCard(Unpaced(c.faults)).setBlock(CardBlock);
        ASSERT_EQ(commands().TogglePort(view.portAddress()), CommandOutcome::Success);
        // The leading zeros test the parsing: the card must receive 9, while the edit keeps the
        // text as typed.
        view.setTimes("00009", "9999");
        view.log.clear();
        view.status = "earlier";
        EXPECT_EQ(commands().TimeSetting(), c.outcome);
        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(Kinds(card().framesReceived()), c.frames);
        // Starts from the block the card was given and changes just the bytes the case says were
        // written, so a stray write to any other byte fails too. 9999 is 0x270F, stored high byte
        // first.
        Bytes expected = CardBlock;
        if (c.timeWritten)
            expected[5] = 9;
        if (c.delayWritten) {
            expected[6] = 0x27;
            expected[7] = 0x0F;
        }
        EXPECT_EQ(HexString(card().block()), HexString(expected));
        // Only the silent case logs a single entry. Its message is a box, and a box leaves the
        // status line as it was.
        if (c.log.size() == 1) {
            EXPECT_EQ(view.status, "earlier");
        }
        EXPECT_EQ(view.editText(CardEdit::Signaltimesetting), "00009");
        EXPECT_TRUE(state.PortOpen);
        commands().TogglePort(view.portAddress());
    }
}

// --- Protocol choice and reply timing (the command-line tool's options) ---

TEST_F(CommandTest, ProtocolChoiceTriesOnlyWhatItNames)
{
    struct Case {
        const char* name;
        ProtocolChoice choice;
        SimulatorOptions options;
        bool update;
        Log log;
        std::vector<std::string> frames;
        CommandOutcome outcome;
        // The protocol whose reply was accepted. It is None after a bad checksum or a refusal as
        // well, although the card did send something.
        CardProtocol answeredBy;
    };
    // With one protocol named there is no second attempt: one frame, one "clear", and the failure
    // of that attempt is the final message. A card that speaks only the other protocol therefore
    // counts as not replying.
    const Case cases[] = {
        {"modbus, Modbus-only card", ProtocolChoice::Modbus, Unpaced({}, false, true), false,
         {"clear", "blue: POLLING SUCCESS"}, {"modbus 03"}, CommandOutcome::Success, CardProtocol::Modbus},
        {"modbus, text-only card", ProtocolChoice::Modbus, Unpaced({}, true, false), false,
         {"clear", "red: No data Return!"}, {"modbus 03"}, CommandOutcome::NoReply, CardProtocol::None},
        {"text, Modbus-only card", ProtocolChoice::Text, Unpaced({}, false, true), false,
         {"clear", "red: No data Return!"}, {"~00P003ALL"}, CommandOutcome::NoReply, CardProtocol::None},
        {"text, bad checksum: shown, no Modbus attempt", ProtocolChoice::Text, Unpaced({Fault::BadChecksum}), false,
         {"clear", "red: POLLING checksum error FAIL"}, {"~00P003ALL"}, CommandOutcome::Failed,
         CardProtocol::None},
        {"modbus update, Modbus-only card", ProtocolChoice::Modbus, Unpaced({}, false, true), true,
         {"clear", "blue: UPDATE SUCCESS"}, {"modbus 10"}, CommandOutcome::Success, CardProtocol::Modbus},
        {"text update, refused", ProtocolChoice::Text, Unpaced({Fault::RejectSets}), true,
         {"clear", "red: Return data over range FAIL"}, {"~00S018ALL"}, CommandOutcome::Failed,
         CardProtocol::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cards.clear();
        view = RecordingView();
        view.setTimes("3", "30");
        startCard(c.options).setBlock(CardBlock);
        EXPECT_EQ(c.update ? commands().UpdateAll(view.portAddress(), c.choice)
                           : commands().Poll(view.portAddress(), c.choice),
                  c.outcome);
        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(Kinds(card().framesReceived()), c.frames);
        EXPECT_EQ(commands().AnsweredBy(), c.answeredBy);
        expectPortReleased();
    }
}

// The window's commands sleep each exchange's fixed time; the early wait
// takes no sleep and gets the same outcome.
TEST_F(CommandTest, TheWindowKeepsTheFixedSleeps)
{
    std::vector<int> sleeps;
    // Set before the first commands() call, which hands sleep to the command object. It records
    // the time asked for, then returns as soon as the reply begins, so the test does not wait the
    // full time.
    sleep = [&](int ms) {
        sleeps.push_back(ms);
        QuickSleep(ms);
    };
    startCard(Unpaced({}, false, true)).setBlock(CardBlock);
    EXPECT_EQ(commands().Poll(view.portAddress()), CommandOutcome::Success);
    // The card answers Modbus alone, so one Poll makes both exchanges: 800 ms asked for the text
    // attempt, then 300 ms for the Modbus one.
    EXPECT_EQ(sleeps, (std::vector<int>{800, 300}));
    sleeps.clear();
    // Applies to the object already in use, so the second Poll repeats the same two attempts and
    // differs only in how it waits.
    commands().SetReplyWait(ReplyWait::Early);
    EXPECT_EQ(commands().Poll(view.portAddress()), CommandOutcome::Success);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(view.editText(CardEdit::SDDelaytime), "4660");
}
