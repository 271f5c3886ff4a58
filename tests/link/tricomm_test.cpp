#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "link_port.h"
#include "open_failure_text.h"
#include "port_address.h"
#include "open_descriptors.h"
#include "pty_pair.h"
#include "transports.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class Link : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(comm.Open(PortAddress::Device(pty.slavePath()), 2400)); }

    PtyPair pty;
    TRIComm comm;
};

TEST_F(Link, ShortReadWaitsItsDeadlineAndReturnsWhatCame)
{
    pty.send(Bytes(22, 0x41));
    std::uint8_t dest[64];
    std::memset(dest, 0xEE, sizeof dest);
    int count = 30;
    const auto start = Clock::now();
    ASSERT_TRUE(comm.Read(dest, count));
    EXPECT_GE(ElapsedMs(start), 300);
    EXPECT_EQ(22, count);
    EXPECT_EQ(0x41, dest[21]);
    EXPECT_EQ(0xEE, dest[22]) << "nothing beyond the received bytes, no terminator";
}

TEST_F(Link, ReadWithNothingLeavesCountAndBufferUntouched)
{
    std::uint8_t dest[8];
    std::memset(dest, 0xEE, sizeof dest);
    int count = 8;
    const auto start = Clock::now();
    EXPECT_FALSE(comm.Read(dest, count));
    EXPECT_GE(ElapsedMs(start), 80);
    EXPECT_EQ(8, count);
    for (std::uint8_t b : dest)
        EXPECT_EQ(0xEE, b);
}

TEST_F(Link, ReadTakesOnlyWhatWasAskedAndLeavesTheRestQueued)
{
    pty.send(BytesOf("12345"));
    std::uint8_t dest[8] = {};
    int count = 1;
    ASSERT_TRUE(comm.Read(dest, count));
    EXPECT_EQ(1, count);
    EXPECT_EQ('1', dest[0]);
    count = 8;
    ASSERT_TRUE(comm.Read(dest, count));
    EXPECT_EQ(4, count);
    EXPECT_EQ(0, std::memcmp(dest, "2345", 4));
}

// ReadReply's deadline is one for the whole read, however many pieces the
// reply comes in: each piece waits only for what is left of it. The card's
// bytes go out at fixed times from the start; margins of a few hundred ms
// on both sides of each time keep the cases apart on a busy machine.
class ReplyDeadline : public Link {
protected:
    // Sends each piece at its time after `start`, until told to stop.
    void sendAt(Clock::time_point start, std::vector<std::pair<int, Bytes>> pieces)
    {
        card = std::thread([this, start, pieces = std::move(pieces)] {
            for (const auto& [atMs, bytes] : pieces) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(atMs));
                if (done)
                    return;
                pty.send(bytes);
            }
        });
    }
    void TearDown() override
    {
        done = true;
        if (card.joinable())
            card.join();
    }

    std::thread card;
    std::atomic<bool> done{false};
};

// A Modbus reply as a card may send it: the 5 bytes that tell its length,
// then the rest, which lands after the deadline. The read ends at the
// deadline with the 5; the rest is not waited for a time-out of its own.
TEST_F(ReplyDeadline, AReplyThatStraddlesTheDeadlineEndsAtIt)
{
    constexpr int deadlineMs = 3000, firstMs = 2000, restMs = 4000;
    const auto start = Clock::now();
    sendAt(start, {{firstMs, Bytes(5, 0x11)}, {restMs, Bytes(24, 0x22)}});
    std::uint8_t dest[64] = {};
    int count = 29;
    const bool got = comm.ReadReply(dest, count, deadlineMs, [](const std::uint8_t*, int n) { return n < 5 ? 5 : 29; }).received;
    const long ms = ElapsedMs(start);
    ASSERT_TRUE(got);
    EXPECT_EQ(5, count) << "bytes after the deadline taken into the reply, after " << ms << " ms";
    EXPECT_EQ(0x11, dest[4]);
    EXPECT_GE(ms, deadlineMs);
    EXPECT_LT(ms, restMs) << "the read waited for the rest";
}

// A byte at a time, each just inside the time-out a piece would have had on
// its own: the read still ends at its one deadline, with the bytes before it
// (two, due at 100 and 600 ms), not when the trickle ends. A reader thread
// held off the CPU past the deadline takes what queued meanwhile, so the
// bounds are the trickle's end.
TEST_F(ReplyDeadline, AReplyThatTricklesEndsAtTheDeadline)
{
    constexpr int deadlineMs = 1000, gapMs = 500, bytes = 12;
    const auto start = Clock::now();
    std::vector<std::pair<int, Bytes>> pieces;
    for (int i = 0; i < bytes; ++i)
        pieces.push_back({100 + i * gapMs, Bytes{static_cast<std::uint8_t>('a' + i)}});
    sendAt(start, pieces);
    std::uint8_t dest[16] = {};
    int count = 16;
    const bool got = comm.ReadReply(dest, count, deadlineMs, [](const std::uint8_t*, int n) { return n + 1; }).received;
    const long ms = ElapsedMs(start);
    ASSERT_TRUE(got);
    EXPECT_LT(count, bytes) << "the read followed the trickle to its end, " << ms << " ms";
    EXPECT_EQ('a', dest[0]);
    EXPECT_GE(ms, deadlineMs);
    EXPECT_LT(ms, 100 + (bytes - 1) * gapMs) << count << " bytes; the read waited past the deadline for more";
}

TEST_F(Link, WriteSendsEveryByte)
{
    const Bytes frame = BytesOf("~00P003ALL");
    comm.Write(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(frame, pty.receive());
}

TEST_F(Link, DrainEmptiesAQuietLine)
{
    pty.send(Bytes(100, 0x55));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    comm.Drain();
    std::uint8_t dest[4];
    int count = 4;
    EXPECT_FALSE(comm.Read(dest, count));
}

// Drain calls the line empty only once it has stayed quiet for a whole byte
// time's deadline (10 ms): a card still sending the tail of a late reply
// must not slip past it. A lower bound, which a busy machine only lengthens.
TEST_F(Link, DrainWaitsOutItsQuietWindow)
{
    const long quietWindowMs = TRIComm::ReadMsPerByte;
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        comm.Drain();
        EXPECT_GE(ElapsedMs(start), quietWindowMs) << "round " << round;
    }
}

// The other end keeps the input queue full (a load on the machine cannot
// open a quiet gap), so Drain must stop at one of its own bounds.
TEST_F(Link, DrainEndsOnALineThatNeverFallsQuiet)
{
    ASSERT_EQ(0, fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK));
    std::atomic<bool> running{true};
    std::thread noise([&] {
        const Bytes chunk(256, 'x');
        while (running) {
            if (::write(pty.master(), chunk.data(), chunk.size()) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int drained = 0;
    comm.SetTrace([&](TRIComm::Direction direction, const std::uint8_t*, int count) {
        if (direction == TRIComm::Direction::Drained)
            drained += count;
    });
    const auto start = Clock::now();
    comm.Drain();  // must come back although bytes keep arriving
    const long elapsed = ElapsedMs(start);
    running = false;
    noise.join();
    EXPECT_TRUE(drained == TRIComm::DrainLimitBytes || elapsed >= TRIComm::DrainLimitMs - 50)
        << drained << " bytes in " << elapsed << " ms";
}

TEST_F(Link, SecondOpenOfAHeldDeviceFails)
{
    TRIComm other;
    EXPECT_FALSE(other.Open(PortAddress::Device(pty.slavePath()), 2400));
    EXPECT_FALSE(other.IsOpen());

    // Another process is refused too.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TRIComm inChild;
        _exit(inChild.Open(PortAddress::Device(pty.slavePath()), 2400) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process opened a held port";

    comm.Close();
    EXPECT_TRUE(other.Open(PortAddress::Device(pty.slavePath()), 2400)) << "a closed port is free again";
}

TEST_F(Link, ReopenAtAnotherRateStartsClean)
{
    pty.send(BytesOf("stale"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    comm.Close();
    ASSERT_TRUE(comm.Open(PortAddress::Device(pty.slavePath()), 9600));

    // The master side of a pty sees the line settings of its slave.
    termios tio{};
    ASSERT_EQ(0, tcgetattr(pty.master(), &tio));
    EXPECT_EQ(B9600, cfgetospeed(&tio));
    EXPECT_EQ(B9600, cfgetispeed(&tio));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(0u, tio.c_iflag & (IXON | IXOFF));
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO));
    const int held = DescriptorOf(pty.slavePath());
    ASSERT_GE(held, 0);
    EXPECT_TRUE(fcntl(held, F_GETFD) & FD_CLOEXEC);

    std::uint8_t dest[8];
    int count = 8;
    EXPECT_FALSE(comm.Read(dest, count)) << "input queue not purged";
}

TEST_F(Link, OpenWhileHeldClosesTheHeldPortFirst)
{
    const int before = OpenDescriptorCount();
    ASSERT_TRUE(comm.Open(PortAddress::Device(pty.slavePath()), 9600));
    EXPECT_EQ(before, OpenDescriptorCount());
}

// Each successful open reports its device, its rate and the modem lines read
// back. A pty has no modem lines and refuses to report them: that is its
// answer, and the open stands.
TEST(LinkOpen, ReportsTheModemLinesReadBackAndAPtyRefusalDoesNotFailIt)
{
    PtyPair pty;
    TRIComm comm;
    std::vector<std::string> opens;
    comm.SetOpenTrace([&](const std::string& device, int baud, const ModemLines& lines, TRIComm::OpenKind kind,
                          const std::string&) {
        opens.push_back(device + " " + std::to_string(baud) + (lines.reported ? " reported" : " not reported") +
                        (kind == TRIComm::OpenKind::RateChanged ? " in place" : ""));
    });
    ASSERT_TRUE(comm.Open(PortAddress::Device(pty.slavePath()), 2400));
    EXPECT_FALSE(comm.Open(PortAddress::Device("/dev/relaycard-no-such-device"), 2400));
    ASSERT_TRUE(comm.Open(PortAddress::Device(pty.slavePath()), 9600));
    // A serial port changes its rate by closing and opening again.
    ASSERT_TRUE(comm.ChangeRate(2400));
    EXPECT_EQ(opens, (std::vector<std::string>{pty.slavePath() + " 2400 not reported",
                                               pty.slavePath() + " 9600 not reported",
                                               pty.slavePath() + " 2400 not reported"}));
}

TEST(LinkOpen, FailuresLeaveNoPortAndNoDescriptor)
{
    PtyPair pty;
    const int before = OpenDescriptorCount();
    const struct {
        const char* name;
        std::string device;
        int baud;
    } cases[] = {
        {"missing device", "/dev/relaycard-no-such-device", 2400},
        {"not a serial port", "/dev/null", 2400},
        {"unsupported rate", pty.slavePath(), 1234},
        {"no device named", "", 2400},
    };
    for (const auto& c : cases) {
        TRIComm comm;
        const OpenResult opened = comm.Open(PortAddress::Device(c.device), c.baud);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_FALSE(comm.IsOpen()) << c.name;
        EXPECT_NE(OpenFailureKind::None, opened.failure.kind) << c.name;
        EXPECT_EQ(c.device, opened.address.device()) << c.name;
        EXPECT_EQ(before, OpenDescriptorCount()) << c.name;
    }
}

// Nobody reads the other end: the driver's queue fills, the write waits for
// room and then for the queue to empty, and gives up at its deadline instead
// of blocking; the line is no loss and keeps working.
TEST(LinkWrite, ALineThatTakesNothingMoreEndsTheWriteAtItsDeadline)
{
    PtyPair pty;
    OpenFailure failure;
    const std::unique_ptr<LinkPort> port = OpenSerialPort(pty.slavePath(), 2400, failure);
    ASSERT_TRUE(port) << failure.detail;
    const Bytes flood(1 << 20, 0x55);
    for (const Bytes& bytes : {flood, Bytes(8, 0xAA)}) {
        const auto start = Clock::now();
        EXPECT_EQ(PortIo::Ok, port->write(bytes.data(), static_cast<int>(bytes.size()), 200)) << bytes.size();
        EXPECT_GE(ElapsedMs(start), 200) << bytes.size();
    }
    pty.send(BytesOf("ok"));
    std::uint8_t dest[2] = {};
    int got = 0;
    EXPECT_EQ(PortIo::Ok, port->read(dest, 2, 1000, got));
    EXPECT_EQ(2, got);
}

TEST(ComDevices, PortNumbersMapToLinuxDevices)
{
    const struct {
        int port;
        const char* device;
    } cases[] = {
        {1, "/dev/ttyS0"}, {4, "/dev/ttyS3"}, {5, "/dev/ttyUSB0"}, {8, "/dev/ttyUSB3"},
        {9, "/dev/ttyACM0"}, {12, "/dev/ttyACM3"}, {13, ""}, {256, ""}, {0, ""},
    };
    unsetenv("RELAYCARD_COM1");
    for (const auto& c : cases)
        EXPECT_EQ(c.device, ComDevicePath(c.port)) << "COM" << c.port;
}

TEST(ComDevices, EnvironmentOverridesOnePort)
{
    PtyPair pty;
    setenv("RELAYCARD_COM10", pty.slavePath().c_str(), 1);
    TRIComm comm;
    const OpenResult opened = comm.Open(PortAddress::Com(10), 2400);
    EXPECT_TRUE(opened);
    EXPECT_EQ(pty.slavePath(), opened.address.device());
    unsetenv("RELAYCARD_COM10");
    EXPECT_EQ("/dev/ttyACM1", ComDevicePath(10));
}

TEST(ComDevices, OpenErrorsNameTheCause)
{
    const auto text = [](OpenFailureKind kind) { return OpenFailureText("/dev/ttyS0", {kind, "detail"}); };
    // A device that cannot be looked at gets the usual group (the hint names a device's own).
    EXPECT_NE(std::string::npos,
              OpenFailureText("/dev/relaycard-no-such-tty", {OpenFailureKind::Permission, ""}).find("dialout"));
    EXPECT_NE(std::string::npos, text(OpenFailureKind::Busy).find("another program"));
    EXPECT_NE(std::string::npos, text(OpenFailureKind::Missing).find("no such device"));
    EXPECT_NE(std::string::npos, text(OpenFailureKind::Other).find("detail"));
}

// A line names the device once: in full, or not at all under the port's name.
TEST(ComDevices, OpenErrorsNameTheDeviceOnce)
{
    const OpenFailureKind kinds[] = {OpenFailureKind::Permission, OpenFailureKind::Busy,   OpenFailureKind::Missing,
                                     OpenFailureKind::Settings,   OpenFailureKind::Other,  OpenFailureKind::BadName,
                                     OpenFailureKind::HostNotFound, OpenFailureKind::Refused, OpenFailureKind::NoAnswer};
    for (const std::string device : {"/dev/ttyS77", "rfc2217://relay-host:4001"}) {
        for (OpenFailureKind kind : kinds) {
            const OpenFailure failure{kind, "why", device[0] != '/'};
            const std::string text = OpenFailureText(device, failure);
            const std::string cause = OpenFailureCause(device, failure);
            const auto first = text.find(device);
            EXPECT_TRUE(first != std::string::npos && text.find(device, first + 1) == std::string::npos) << text;
            EXPECT_EQ(std::string::npos, cause.find(device)) << cause;
            EXPECT_FALSE(cause.empty() || cause[0] == ' ' || cause[0] == ':') << cause;
        }
    }
}

}  // namespace
