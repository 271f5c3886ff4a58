// Fault injection: the simulated card misbehaves on a real pty and the tool
// runs the same command flow the window runs (CardCommands over a recording
// view). For every fault: what the operator is shown, the settings before and
// after, what the card holds, and the port's state after; then a plain Poll
// shows that the next command still works.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "card_commands.h"
#include "card_simulator.h"
#include "card_wait.h"
#include "open_failure_text.h"
#include "crc16.h"
#include "input_wait.h"
#include "open_descriptors.h"
#include "pty_master.h"
#include "recording_view.h"
#include "scratch.h"
#include "text_frames.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// What the card holds at the start of every case: unlike the window's first
// values, so "unchanged", "read from the card" and "written" all differ.
// Relay 1 closed/4, relay 2 closed/5, relay 3 open/6, relay 4 closed/3,
// signal time 7, delay 300, input usage 1, summary 0x1234 and 0x5678.
const Bytes CardBlock = {0x84, 0x85, 0x06, 0x83, 0x01, 0x07, 0x01, 0x2C, 0x01, 0x00, 0x12, 0x34, 0x56, 0x78};

// The window's first values, which Update All sends with its edits "3", "30".
const Bytes WrittenBlock = CardSimulator::DefaultBlock();

CardRecord RecordReadFromCard()
{
    CardRecord r;  // relay 4 is never written by a query
    const int contact[] = {1, 1, 0}, source[] = {4, 5, 6};
    for (int relay = 1; relay <= 3; ++relay) {
        r.selectPosition(RelayContactList(relay), contact[relay - 1]);
        r.selectPosition(RelaySourceList(relay), source[relay - 1]);
    }
    r.setEditText(CardEdit::Signaltimesetting, "7");
    r.setEditText(CardEdit::SDDelaytime, "300");
    r.selectPosition(CardList::INPUT, 1);
    for (int bit = 0; bit < 16; ++bit) {
        r.setTicked(0, bit, (0x1234 >> bit) & 1);
        r.setTicked(1, bit, (0x5678 >> bit) & 1);
    }
    return r;
}

std::string Describe(const CardRecord& r)
{
    char text[160];
    std::snprintf(text, sizeof text, "relays %d/%d %d/%d %d/%d, times %s %s, input %d, summary %04X %04X",
                  r.selectedPosition(CardList::RL1_OpenClose), r.selectedPosition(CardList::RL1_Status),
                  r.selectedPosition(CardList::RL2_OpenClose), r.selectedPosition(CardList::RL2_Status),
                  r.selectedPosition(CardList::RL3_OpenClose), r.selectedPosition(CardList::RL3_Status),
                  r.editText(CardEdit::Signaltimesetting).c_str(), r.editText(CardEdit::SDDelaytime).c_str(),
                  r.selectedPosition(CardList::INPUT), SummaryWord(r, 0), SummaryWord(r, 1));
    return text;
}

const char* OutcomeName(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::Success: return "success";
    case CommandOutcome::OpenFailed: return "open failed";
    case CommandOutcome::NoReply: return "no reply";
    case CommandOutcome::Failed: return "failed";
    case CommandOutcome::BadInput: return "bad input";
    case CommandOutcome::PortClosed: return "port closed";
    }
    return "?";
}

// The real sleep, ended as soon as the card's reply begins: the real sleeps
// only wait for a slow card, and each read's own deadline covers a paced reply.
void ShortSleep(int ms) { SleepUntilInput(ms); }

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadCrcTables(tables);
        startCard({});
    }
    void TearDown() override
    {
        card.reset();
        unsetenv("RELAYCARD_COM1");
    }

    void startCard(std::set<Fault> faults)
    {
        SimulatorOptions options;  // paced at the line's real rate
        options.faults = std::move(faults);
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
        card->setBlock(CardBlock);
        setenv("RELAYCARD_COM1", card->slavePath().c_str(), 1);
    }

    // After a fault: a fresh card if it hung up, no faults, and a Poll that
    // must read the card as it is.
    void expectNextPollWorks(const Bytes& cardHolds)
    {
        if (card->hungUp()) {
            card->stop();
            ASSERT_TRUE(card->start());
            card->setBlock(cardHolds);
            setenv("RELAYCARD_COM1", card->slavePath().c_str(), 1);
        }
        card->setFaults({});
        // A paced card may still be sending the surplus of a long reply. A
        // real line delivers it without gaps and Drain takes it all; on a busy
        // test machine the simulator's thread can leave gaps longer than
        // Drain's 10 ms, so let it finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        view.record = CardRecord();
        view.boxes.clear();
        EXPECT_EQ(commands.Poll(view.portAddress()), CommandOutcome::Success);
        EXPECT_EQ(view.status, "POLLING SUCCESS");
        EXPECT_TRUE(view.boxes.empty());
        EXPECT_FALSE(comm.IsOpen());
    }

    CRC16 tables;
    std::unique_ptr<CardSimulator> card;
    CardAnswerWait answerWait{card};
    TRIComm comm;
    CommandState state;
    RecordingView view;
    CardCommands commands{comm, tables, state, view, [this](int ms) { answerWait(ms); }};
};

enum class Command { Poll, UpdateAll };
enum class SettingsAfter { Unchanged, ReadFromCard, ReadOnSuccess };
enum class CardAfter { Unchanged, Written };

struct FaultCase {
    const char* name;
    std::set<Fault> faults;
    Command command;
    std::vector<CommandOutcome> outcomes;  // any of these
    const char* status;                    // nullptr: depends on which byte came first
    StatusColour colour;                   // an empty status keeps the colour it had (red)
    std::vector<MessageBoxKind> boxes;
    SettingsAfter settings;
    CardAfter cardAfter;
};

constexpr auto Red = StatusColour::Red;
constexpr auto Blue = StatusColour::Blue;
using O = CommandOutcome;

const FaultCase FaultCases[] = {
    // A card that says nothing: one attempt per protocol, then the red line.
    {"silent poll", {Fault::Silent}, Command::Poll, {O::NoReply}, "No data Return!", Red, {},
     SettingsAfter::Unchanged, CardAfter::Unchanged},
    {"silent update", {Fault::Silent}, Command::UpdateAll, {O::NoReply}, "No data Return!", Red, {},
     SettingsAfter::Unchanged, CardAfter::Unchanged},
    // Noise before each reply makes its first byte wrong on both protocols.
    {"garbage around replies, poll", {Fault::Garbage}, Command::Poll, {O::Failed}, "", Red, {},
     SettingsAfter::Unchanged, CardAfter::Unchanged},
    // The card took both writes; the tool cannot tell and says so.
    {"garbage around replies, update", {Fault::Garbage}, Command::UpdateAll, {O::Failed},
     "Return data over range FAIL", Red, {}, SettingsAfter::Unchanged, CardAfter::Written},
    {"reply in pieces, poll", {Fault::SplitReply}, Command::Poll, {O::Success}, "POLLING SUCCESS", Blue, {},
     SettingsAfter::ReadFromCard, CardAfter::Unchanged},
    {"reply in pieces, update", {Fault::SplitReply}, Command::UpdateAll, {O::Success}, "UPDATE SUCCESS", Blue,
     {}, SettingsAfter::Unchanged, CardAfter::Written},
    // The read stops at its limit; what is left is drained or purged.
    {"reply past the read limit, poll", {Fault::LongReply}, Command::Poll, {O::Success}, "POLLING SUCCESS",
     Blue, {}, SettingsAfter::ReadFromCard, CardAfter::Unchanged},
    {"reply past the read limit, update", {Fault::LongReply}, Command::UpdateAll, {O::Success},
     "UPDATE SUCCESS", Blue, {}, SettingsAfter::Unchanged, CardAfter::Written},
    // A noise byte every few ms besides the replies. Whether one lands ahead
    // of a reply is up to the scheduler; either way nothing wrong is taken in.
    {"noise on the line, poll", {Fault::NoisyLine}, Command::Poll, {O::Success, O::Failed}, nullptr, Red, {},
     SettingsAfter::ReadOnSuccess, CardAfter::Unchanged},
    {"noise on the line, update", {Fault::NoisyLine}, Command::UpdateAll, {O::Success, O::Failed}, nullptr,
     Red, {}, SettingsAfter::Unchanged, CardAfter::Written},
    // A text reply cut short is never decoded: Modbus reads the card instead.
    {"text reply cut short, poll", {Fault::ShortReply}, Command::Poll, {O::Success}, "POLLING SUCCESS", Blue,
     {}, SettingsAfter::ReadFromCard, CardAfter::Unchanged},
    {"corrupt on both protocols, poll", {Fault::BadChecksum, Fault::ModbusBadCrc}, Command::Poll,
     {O::Failed}, "POLLING checksum error FAIL", Red, {}, SettingsAfter::Unchanged, CardAfter::Unchanged},
    {"wrong header and station, poll", {Fault::BadHeader, Fault::ModbusWrongStation}, Command::Poll,
     {O::Failed}, "", Red, {}, SettingsAfter::Unchanged, CardAfter::Unchanged},
    {"writes refused on both protocols", {Fault::RejectSets, Fault::ModbusWrongEcho}, Command::UpdateAll,
     {O::Failed}, "Return data over range FAIL", Red, {}, SettingsAfter::Unchanged, CardAfter::Unchanged},
    // The card hangs up after the text request: the wait ends with nothing,
    // and the command stops there with the text attempt's outcome; there is
    // no device left to reopen at 9600 baud.
    {"card hangs up mid-exchange, poll", {Fault::CloseMidExchange}, Command::Poll, {O::NoReply}, "No data Return!",
     Red, {}, SettingsAfter::Unchanged, CardAfter::Unchanged},
    {"card hangs up mid-exchange, update", {Fault::CloseMidExchange}, Command::UpdateAll, {O::NoReply},
     "No data Return!", Red, {}, SettingsAfter::Unchanged, CardAfter::Unchanged},
};

}  // namespace

TEST_F(FaultInjection, EveryFaultEndsWithTheRightOutcomeAndNothingLost)
{
    const CardRecord before;  // the window's first values
    const CardRecord fromCard = RecordReadFromCard();
    for (const FaultCase& c : FaultCases) {
        SCOPED_TRACE(c.name);
        card->setBlock(CardBlock);
        card->setFaults(c.faults);
        view = RecordingView();
        const int descriptors = OpenDescriptorCount();

        const auto start = Clock::now();
        const CommandOutcome outcome = c.command == Command::Poll ? commands.Poll(view.portAddress())
                                                                  : commands.UpdateAll(view.portAddress());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), outcome), c.outcomes.end())
            << "outcome " << OutcomeName(outcome);
        if (c.status) {
            EXPECT_EQ(view.status, c.status);
            EXPECT_EQ(view.colour, c.colour);
        }
        EXPECT_EQ(view.boxes, c.boxes);

        const bool read = c.settings == SettingsAfter::ReadFromCard ||
                          (c.settings == SettingsAfter::ReadOnSuccess && outcome == O::Success);
        EXPECT_TRUE(view.record == (read ? fromCard : before)) << Describe(view.record);
        if (!card->hungUp()) {
            EXPECT_EQ(HexString(card->block()),
                      HexString(c.cardAfter == CardAfter::Written ? WrittenBlock : CardBlock));
        }

        EXPECT_FALSE(comm.IsOpen());
        EXPECT_FALSE(state.PortOpen);
        EXPECT_TRUE(state.OpenOffered);
        // A card that hung up has closed its own two ends of the pty.
        EXPECT_EQ(OpenDescriptorCount(), descriptors - (card->hungUp() ? 2 : 0)) << "no descriptor left behind";
        std::printf("%-36s -> %-11s status \"%s\" in %4.0f ms; settings %s; card %s\n", c.name,
                    OutcomeName(outcome), view.status.c_str(), ms,
                    view.record == before ? "unchanged" : "read from the card",
                    card->hungUp() ? "gone" : HexString(card->block()).c_str());

        expectNextPollWorks(c.cardAfter == CardAfter::Written ? WrittenBlock : CardBlock);
    }
}

// On a port the toggle holds, one exchange's surplus would be the next one's
// reply if nobody drained it: here the surplus is a string of acknowledgements
// and the next card is silent, so only a drained line reports "no reply".
TEST_F(FaultInjection, SurplusOfALongReplyIsDrainedBeforeTheNextExchange)
{
    ASSERT_EQ(commands.TogglePort(view.portAddress()), O::Success);
    card->setFaults({Fault::LongReply});
    EXPECT_EQ(commands.ReturnDefault(), O::Success);
    EXPECT_EQ(view.status, "SET DEFAULT PASS");
    EXPECT_EQ(HexString(card->block()), HexString(CardSimulator::DefaultBlock()));

    // The surplus is all on the line before the next exchange (as on a real
    // line, where it comes without gaps): the drain must take every byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    card->setFaults({Fault::Silent});
    card->clearFrames();
    EXPECT_EQ(commands.TimeSetting(), O::NoReply);
    EXPECT_EQ(view.boxes, std::vector<MessageBoxKind>{MessageBoxKind::NoReply});
    EXPECT_EQ(view.status, "SET DEFAULT PASS") << "a missing reply shows a box, not the line";
    EXPECT_EQ(card->framesReceived().size(), 1u) << "the delay is not sent after no reply";
    EXPECT_TRUE(comm.IsOpen()) << "the toggle still holds the port";
    EXPECT_EQ(commands.TogglePort(view.portAddress()), O::Success);
    EXPECT_FALSE(comm.IsOpen());
}

// The card hangs up while the toggle holds the port: the command reports no
// reply, the held port still closes cleanly, and a fresh card is reachable.
TEST_F(FaultInjection, HangUpOnAHeldPort)
{
    const int descriptors = OpenDescriptorCount();
    ASSERT_EQ(commands.TogglePort(view.portAddress()), O::Success);
    card->setFaults({Fault::CloseMidExchange});
    EXPECT_EQ(commands.ReturnDefault(), O::NoReply);
    EXPECT_EQ(view.boxes, std::vector<MessageBoxKind>{MessageBoxKind::NoReply});
    EXPECT_TRUE(card->hungUp());
    EXPECT_TRUE(state.PortOpen);
    EXPECT_EQ(commands.TogglePort(view.portAddress()), O::Success);  // close
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(view.caption, OpenCaption);
    card->stop();
    EXPECT_EQ(OpenDescriptorCount(), descriptors - 2) << "only the card's own pty descriptors went";
    expectNextPollWorks(CardBlock);
}

// A line that never falls quiet: a flood that keeps the input queue full.
// Each Drain stops at its bound (1 s or 4096 bytes), the reads take noise,
// and the command ends with nothing changed and the port closed.
TEST(NeverQuietLine, DrainBoundHoldsAndTheCommandEnds)
{
    std::string slave;
    const int master = OpenPtyMaster(slave, O_NONBLOCK);
    ASSERT_GE(master, 0);
    setenv("RELAYCARD_COM1", slave.c_str(), 1);

    std::atomic<bool> stop{false};
    std::atomic<long> flooded{0};
    std::thread flood([&] {
        std::uint8_t noise[256];
        std::memset(noise, 0x55, sizeof noise);
        while (!stop) {
            const ssize_t n = ::write(master, noise, sizeof noise);
            if (n > 0)
                flooded += n;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));  // queue full
            std::uint8_t sink[256];  // what the tool sends
            while (::read(master, sink, sizeof sink) > 0) {
            }
        }
    });

    CRC16 tables;
    LoadCrcTables(tables);
    TRIComm comm;
    CommandState state;
    RecordingView view;
    CardCommands commands(comm, tables, state, view, ShortSleep);
    const int descriptors = OpenDescriptorCount();
    const auto start = Clock::now();
    const CommandOutcome outcome = commands.Poll(view.portAddress());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    stop = true;
    flood.join();
    ::close(master);
    unsetenv("RELAYCARD_COM1");

    // Noise where the reply's first byte should be: a bad header on both
    // protocols, which leaves the emptied status line.
    EXPECT_EQ(outcome, O::Failed);
    EXPECT_EQ(view.status, "");
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(view.record == CardRecord());
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(state.PortOpen);
    EXPECT_EQ(OpenDescriptorCount(), descriptors - 1) << "the pty master aside, nothing left open";
    std::printf("Poll on a flooded line ended after %.0f ms (%ld noise bytes offered)\n", ms, flooded.load());
}

namespace {

// Another process holds the port the way the tool does (lock and exclusive
// mode), until its stdin closes.
class PortHolder {
public:
    explicit PortHolder(const std::string& device)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(RELAYCARD_HOLD_PORT), const_cast<char*>(device.c_str()), nullptr};
        if (posix_spawn(&pid_, RELAYCARD_HOLD_PORT, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        char line[32] = {};
        const ssize_t n = ::read(out[0], line, sizeof line - 1);
        ::close(out[0]);
        held_ = n > 0 && std::strncmp(line, "held", 4) == 0;
    }
    ~PortHolder()
    {
        if (toChild_ >= 0)
            ::close(toChild_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    bool held_ = false;
};

struct OpenFailureCase {
    const char* name;
    std::string device;  // empty: the simulator's pty, held by another process
    OpenFailureKind kind;  // what the link reports as the cause
};

}  // namespace

// A port that cannot be opened: the open fails with its box, the status line
// keeps what it showed, nothing reaches the card, no setting changes, and
// nothing is left open. Both commands open at 2400 baud first.
TEST_F(FaultInjection, PortThatCannotBeOpened)
{
    const scratch::Folder folder("not-a-tty");
    const std::string fileTemplate = folder / "plain-file";
    ASSERT_TRUE(std::ofstream(fileTemplate) << "not a tty");

    const OpenFailureCase cases[] = {
        {"no such device", "/dev/relaycard-no-such-tty", OpenFailureKind::Missing},
        {"a directory", "/tmp", OpenFailureKind::Other},
        {"a plain file, not a terminal", fileTemplate, OpenFailureKind::Settings},
        {"held by another process", "", OpenFailureKind::Busy},
    };
    const CardRecord before;
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PortHolder> holder;
        if (c.device.empty()) {
            holder = std::make_unique<PortHolder>(card->slavePath());
            ASSERT_TRUE(holder->held());
            setenv("RELAYCARD_COM1", card->slavePath().c_str(), 1);
        } else {
            setenv("RELAYCARD_COM1", c.device.c_str(), 1);
        }
        card->clearFrames();
        const int descriptors = OpenDescriptorCount();
        for (Command command : {Command::Poll, Command::UpdateAll}) {
            view = RecordingView();
            const CommandOutcome outcome = command == Command::Poll ? commands.Poll(view.portAddress())
                                                                    : commands.UpdateAll(view.portAddress());
            EXPECT_EQ(outcome, O::OpenFailed);
            EXPECT_EQ(view.boxes, std::vector<MessageBoxKind>{MessageBoxKind::OpenFailed});
            EXPECT_EQ(view.status, "before");
            EXPECT_EQ(view.colour, Red);
            EXPECT_TRUE(view.record == before);
            EXPECT_EQ(commands.Report().openFailure.kind, c.kind) << commands.Report().openFailure.detail;
            EXPECT_FALSE(comm.IsOpen());
            EXPECT_FALSE(state.PortOpen);
        }
        EXPECT_TRUE(card->framesReceived().empty());
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        std::printf("%-30s -> open failed: %s\n", c.name,
                    OpenFailureText(commands.Report().device, commands.Report().openFailure).c_str());
        if (holder) {
            holder.reset();  // the other program lets go
            setenv("RELAYCARD_COM1", card->slavePath().c_str(), 1);
            expectNextPollWorks(CardBlock);
        }
    }
}

namespace {

struct ChildReport {
    int setup;  // 0 ran; 1 could not drop privileges
    int outcome;
    int boxes;
    int firstBox;
    int statusKept;
    int settingsKept;
    int portClosed;
    OpenFailureKind kind;
};

}  // namespace

// A device the user may not open. Root passes permission checks, so as root
// a forked child drops to "nobody" (65534) before it runs the command; the
// test says which of the two it checked. No simulator here: the device is a
// bare pty, and the process has no other thread when it forks.
TEST(PortPermission, DeviceTheUserMayNotOpen)
{
    std::string slave;
    const int master = OpenPtyMaster(slave);
    ASSERT_GE(master, 0);
    ASSERT_EQ(chmod(slave.c_str(), 0), 0);
    setenv("RELAYCARD_COM1", slave.c_str(), 1);

    auto run = [](ChildReport& report) {
        CRC16 tables;
        LoadCrcTables(tables);
        TRIComm comm;
        CommandState state;
        RecordingView view;
        CardCommands commands(comm, tables, state, view, ShortSleep);
        report.outcome = static_cast<int>(commands.Poll(view.portAddress()));
        report.boxes = static_cast<int>(view.boxes.size());
        report.firstBox = view.boxes.empty() ? -1 : static_cast<int>(view.boxes[0]);
        report.statusKept = view.status == "before";
        report.settingsKept = view.record == CardRecord();
        report.portClosed = !comm.IsOpen() && !state.PortOpen;
        report.kind = commands.Report().openFailure.kind;
    };

    ChildReport report{};
    const bool root = geteuid() == 0;
    if (!root) {
        run(report);
    } else {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ChildReport child{};
            if (setgid(65534) != 0 || setuid(65534) != 0 || geteuid() == 0)
                child.setup = 1;
            else
                run(child);
            const ssize_t n = ::write(fds[1], &child, sizeof child);
            _exit(n == sizeof child ? 0 : 1);
        }
        ::close(fds[1]);
        const ssize_t n = ::read(fds[0], &report, sizeof report);
        ::close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof report));
        if (report.setup == 1) {
            ::close(master);
            GTEST_SKIP() << "running as root and cannot drop to uid 65534: permission not checked";
        }
    }
    ::close(master);
    unsetenv("RELAYCARD_COM1");

    std::printf("checked %s: a device with mode 000 refuses the open\n",
                root ? "as uid 65534 in a child of root" : "as the calling user");
    EXPECT_EQ(report.outcome, static_cast<int>(O::OpenFailed));
    EXPECT_EQ(report.boxes, 1);
    EXPECT_EQ(report.firstBox, static_cast<int>(MessageBoxKind::OpenFailed));
    EXPECT_TRUE(report.statusKept);
    EXPECT_TRUE(report.settingsKept);
    EXPECT_TRUE(report.portClosed);
    EXPECT_EQ(report.kind, OpenFailureKind::Permission);
}
