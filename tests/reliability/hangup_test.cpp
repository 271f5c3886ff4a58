// The line going away under a read: the other end of a real pty closes (an
// adapter pulled out). A read must stop and count as nothing received; the
// link lets the device go at once, later operations end at once, and Close
// stays harmless. Then the same on a port the toggle holds, and the device
// opened again at the same path.
//
// How soon the read stops is printed here and measured in bench/; a test
// asserts behaviour only.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "card_commands.h"
#include "card_simulator.h"
#include "input_wait.h"
#include "open_failure_text.h"
#include "open_descriptors.h"
#include "pty_master.h"
#include "recording_view.h"
#include "scratch.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

class PtyHangUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = OpenPtyMaster(slavePath);
        ASSERT_GE(master, 0);
        descriptorsBefore = OpenDescriptorCount();
        ASSERT_TRUE(comm.Open(PortAddress::Device(slavePath), 2400)) << slavePath;
    }
    void TearDown() override
    {
        comm.Close();
        closeMaster();
        EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore - 1) << "the master aside, every descriptor is back";
    }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    int master = -1;
    std::string slavePath;
    int descriptorsBefore = 0;
    TRIComm comm;
};

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// The largest read the link allows, so its deadline (10 s) is far away: a
// read that waited for it instead of stopping would stand out in the output.
TEST_F(PtyHangUp, ReadStopsWhenTheOtherEndClosesMidRead)
{
    std::uint8_t dest[TRIComm::StagingSize];
    std::memset(dest, 0xA5, sizeof dest);
    int count = TRIComm::StagingSize;

    // Timed from before the unplugging thread starts: the close comes at
    // least 50 ms after this, however late the read itself begins.
    const auto start = Clock::now();
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closeMaster();
    });
    const bool got = comm.Read(dest, count).received;
    const double ms = MsSince(start);
    unplug.join();

    EXPECT_FALSE(got);
    EXPECT_EQ(count, TRIComm::StagingSize) << "count is left as it was";
    for (std::uint8_t b : dest)
        ASSERT_EQ(b, 0xA5) << "dest is left as it was";
    EXPECT_GE(ms, 40.0) << "the read did wait while the line was there";
    std::printf("read of %d bytes after the hang-up returned in %.1f ms (deadline %d ms)\n",
                TRIComm::StagingSize, ms, TRIComm::StagingSize * TRIComm::ReadMsPerByte);
    RecordProperty("read_after_hangup_ms", static_cast<int>(ms));
}

TEST_F(PtyHangUp, EveryOperationEndsOnALineAlreadyGone)
{
    closeMaster();

    std::uint8_t dest[64];
    std::memset(dest, 0x5A, sizeof dest);
    int count = 30;
    const auto start = Clock::now();
    EXPECT_FALSE(comm.Read(dest, count));
    EXPECT_EQ(count, 30);
    EXPECT_EQ(dest[0], 0x5A);

    // Drain stops at the first read that sees nothing, not at its 1 s bound.
    EXPECT_EQ(PortIo::Gone, comm.Drain());
    const std::uint8_t request[] = {'~', '0', '0', 'P', '0', '0', '3', 'A', 'L', 'L'};
    EXPECT_EQ(PortIo::Gone, comm.Write(request, sizeof request));
    comm.ClearDTR();
    std::printf("read, drain, write and DTR on a hung-up line took %.1f ms\n", MsSince(start));
    EXPECT_FALSE(comm.IsOpen()) << "a device that went away is let go at once";
    EXPECT_EQ(DescriptorOf(slavePath), -1) << "nothing keeps the device's name taken";
}

// Each operation alone sees the loss and lets the device go: none leans on a
// later read to notice. The line hangs up before the operation, or while it
// waits; each is given a deadline far off, so that one that waited it out
// instead of seeing the hang-up would stand out.
TEST(HangUpAlone, EachOperationOnItsOwnLeavesTheLinkClosedAndDisconnected)
{
    const std::uint8_t request[] = {'~', '0', '0', 'P', '0', '0', '3', 'A', 'L', 'L'};
    const struct {
        const char* name;
        bool duringIt;  // the hang-up comes 50 ms into the operation
        std::function<PortIo(TRIComm&)> run;  // what the operation says of the port
    } rows[] = {
        {"Read", false, [](TRIComm& c) { std::uint8_t d[TRIComm::StagingSize]; int n = sizeof d; return c.Read(d, n).io; }},
        {"Read", true, [](TRIComm& c) { std::uint8_t d[TRIComm::StagingSize]; int n = sizeof d; return c.Read(d, n).io; }},
        {"ReadReply", false,
         [](TRIComm& c) { std::uint8_t d[64]; int n = 64; return c.ReadReply(d, n, 10000, [](const std::uint8_t*, int) { return 64; }).io; }},
        {"ReadReply", true,
         [](TRIComm& c) { std::uint8_t d[64]; int n = 64; return c.ReadReply(d, n, 10000, [](const std::uint8_t*, int) { return 64; }).io; }},
        {"Drain", false, [](TRIComm& c) { return c.Drain(); }},
        {"Write", false, [&](TRIComm& c) { return c.Write(request, sizeof request); }},
        {"Wait", false, [](TRIComm& c) { return c.Wait(10000); }},
        {"Wait", true, [](TRIComm& c) { return c.Wait(10000); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.duringIt ? ", hang-up during it" : ", hang-up before it"));
        std::string slavePath;
        int master = OpenPtyMaster(slavePath);
        ASSERT_GE(master, 0);
        TRIComm comm;
        ASSERT_TRUE(comm.Open(PortAddress::Device(slavePath), 2400));
        std::thread unplug;
        if (row.duringIt) {
            unplug = std::thread([&master] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(master);
            });
        } else {
            ::close(master);
        }
        const auto start = Clock::now();
        const PortIo io = row.run(comm);
        const double ms = MsSince(start);
        if (unplug.joinable())
            unplug.join();
        EXPECT_FALSE(comm.IsOpen()) << "the device is let go at once";
        EXPECT_EQ(PortIo::Gone, io) << "the operation says the port was lost";
        EXPECT_EQ(DescriptorOf(slavePath), -1) << "nothing keeps the device's name taken";
        EXPECT_LT(ms, 5000.0) << "the operation waited out its deadline";
    }
}

// A write to a line that has gone is not traced as sent: --trace shows only
// frames that left.
TEST_F(PtyHangUp, AWriteThatFailsIsNotTracedAsSent)
{
    int sent = 0;
    comm.SetTrace([&](TRIComm::Direction direction, const std::uint8_t*, int) {
        sent += direction == TRIComm::Direction::Sent;
    });
    closeMaster();
    const std::uint8_t request[] = {'~', '0', '0', 'P', '0', '0', '3', 'A', 'L', 'L'};
    EXPECT_EQ(PortIo::Gone, comm.Write(request, sizeof request));
    EXPECT_EQ(0, sent);
}

// Bytes that came before the hang-up are what the read delivers.
TEST_F(PtyHangUp, BytesBeforeTheHangUpAreKept)
{
    const std::uint8_t sent[] = {0x7E, 0x30, 0x30};
    ASSERT_EQ(::write(master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    std::uint8_t dest[TRIComm::StagingSize] = {};
    int count = TRIComm::StagingSize;
    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closeMaster();
    });
    const bool got = comm.Read(dest, count).received;
    unplug.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(0, std::memcmp(dest, sent, sizeof sent));
}

// ---- An adapter pulled out while the port toggle holds it, then plugged back ----

namespace {

// COM5 names a link that the test points at the card's pty, as
// RELAYCARD_COM5=/dev/serial/by-id/... names a real adapter. The card that
// comes back gets the same path however the kernel numbers its pty, even
// while other tests make ptys of their own.
class HeldPortUnplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadCrcTables(tables);
        ASSERT_FALSE(folder.path().empty());
        directory = folder.path();
        devicePath = directory + "/usb-adapter-if00-port0";
        setenv("RELAYCARD_COM5", devicePath.c_str(), 1);
        view.comPort = 4;
        plugIn();
        view.setEditText(CardEdit::Signaltimesetting, "3");
        view.setEditText(CardEdit::SDDelaytime, "30");
    }
    void TearDown() override
    {
        comm.Close();
        card.reset();
        ::unlink(devicePath.c_str());
        ::rmdir(directory.c_str());
        unsetenv("RELAYCARD_COM5");
    }

    // A card on a fresh pty, reached through the same path.
    void plugIn()
    {
        SimulatorOptions options;
        options.pace = false;
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
        ::unlink(devicePath.c_str());
        ASSERT_EQ(::symlink(card->slavePath().c_str(), devicePath.c_str()), 0);
    }

    CRC16 tables;
    scratch::Folder folder{"by-id"};
    std::string directory;
    std::string devicePath;
    std::unique_ptr<CardSimulator> card;
    TRIComm comm;
    CommandState state;
    RecordingView view;
    std::vector<int> sleeps;  // every wait an exchange asked for
    CardCommands commands{comm, tables, state, view, [this](int ms) {
                              sleeps.push_back(ms);
                              SleepUntilInput(ms);
                          }};
};

}  // namespace

TEST_F(HeldPortUnplug, CommandsEndAtOnceAndTheWindowKeepsItsStateThenTheSamePathOpensAgain)
{
    ASSERT_EQ(commands.TogglePort(view.portAddress()), CommandOutcome::Success);
    ASSERT_EQ(commands.ReturnDefault(), CommandOutcome::Success);
    EXPECT_EQ(view.status, "SET DEFAULT PASS");
    const std::string firstDevice = card->slavePath();
    ASSERT_NE(DescriptorOf(firstDevice), -1) << "the toggle holds the device";

    card->stop();  // pulled out: the other end goes away under the held port
    sleeps.clear();
    EXPECT_EQ(commands.ReturnDefault(), CommandOutcome::NoReply);
    EXPECT_EQ(commands.TimeSetting(), CommandOutcome::NoReply);

    // Each command shows the no-reply box; the status line keeps the last
    // outcome; Time Setting stops after its first exchange.
    EXPECT_EQ(view.boxes, (std::vector<MessageBoxKind>{MessageBoxKind::NoReply, MessageBoxKind::NoReply}));
    EXPECT_EQ(view.status, "SET DEFAULT PASS");
    EXPECT_EQ(view.colour, StatusColour::Blue);
    EXPECT_TRUE(sleeps.empty()) << "nothing waits for a reply from a device that is gone";
    // The link let the device go; the toggle still offers to close.
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_TRUE(commands.Report().deviceGone);
    EXPECT_EQ(DescriptorOf(firstDevice), -1) << "no descriptor keeps the old device's name";
    EXPECT_TRUE(state.PortOpen);
    EXPECT_FALSE(state.OpenOffered);
    EXPECT_EQ(view.caption, CloseCaption);

    // The operator closes the toggle, plugs the adapter back in and opens it again.
    EXPECT_EQ(commands.TogglePort(view.portAddress()), CommandOutcome::Success);
    EXPECT_EQ(view.caption, OpenCaption);
    EXPECT_FALSE(state.PortOpen);
    EXPECT_TRUE(state.OpenOffered);
    plugIn();
    ASSERT_NE(card->slavePath(), "");
    ASSERT_EQ(commands.TogglePort(view.portAddress()), CommandOutcome::Success)
        << OpenFailureText(commands.Report().device, commands.Report().openFailure);
    EXPECT_FALSE(commands.Report().deviceGone);
    EXPECT_EQ(commands.Report().device, devicePath);
    view.boxes.clear();
    EXPECT_EQ(commands.TimeSetting(), CommandOutcome::Success);
    EXPECT_EQ(view.status, "SET Shutdown Delay Time PASS");
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(card->framesReceived(), (std::vector<Bytes>{BytesOf("~00S005IST33"), BytesOf("~00S008SDT0030\xC3")}));
    EXPECT_EQ(commands.TogglePort(view.portAddress()), CommandOutcome::Success);
    EXPECT_FALSE(comm.IsOpen());
}

// A loss stays reported through a failed reopen (the device is still away),
// and ends with the next open that succeeds.
TEST_F(HeldPortUnplug, DisconnectedLastsUntilAnOpenSucceeds)
{
    ASSERT_TRUE(comm.Open(PortAddress::Com(5), 2400));
    card->stop();
    ASSERT_EQ(PortIo::Gone, comm.Drain());
    ::unlink(devicePath.c_str());
    const OpenResult away = comm.Open(PortAddress::Com(5), 9600);
    EXPECT_FALSE(away);
    EXPECT_EQ(away.failure.kind, OpenFailureKind::Missing);
    EXPECT_TRUE(away.lostBefore);
    plugIn();
    const OpenResult back = comm.Open(PortAddress::Com(5), 9600);
    EXPECT_TRUE(back);
    EXPECT_FALSE(back.lostBefore);
    const OpenResult again = comm.Open(PortAddress::Device("/dev/relaycard-no-such-device"), 9600);
    EXPECT_FALSE(again.lostBefore) << "the loss ended with the open that succeeded";
}
