// The line going away under a read: the other end of a real pty closes (an
// adapter pulled out). A read must stop and count as nothing received; the
// link lets the device go at once, later operations end at once, and Close
// stays harmless.
//
// How soon the read stops is printed here and measured in bench/; a test
// asserts behaviour only.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "recording_view.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

class PtyHangUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slavePath = ptsname(master);
        descriptorsBefore = OpenDescriptorCount();
        ASSERT_TRUE(comm.OpenDevice(slavePath, 2400)) << slavePath;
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

    std::thread unplug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        closeMaster();
    });
    const auto start = Clock::now();
    const bool got = comm.Read(dest, count);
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
    comm.Drain();
    const std::uint8_t request[] = {'~', '0', '0', 'P', '0', '0', '3', 'A', 'L', 'L'};
    comm.Write(request, sizeof request);
    comm.ClearDTR();
    std::printf("read, drain, write and DTR on a hung-up line took %.1f ms\n", MsSince(start));
    EXPECT_FALSE(comm.IsOpen()) << "a device that went away is let go at once";
    EXPECT_TRUE(comm.Disconnected());
    EXPECT_EQ(DescriptorOf(slavePath), -1) << "nothing keeps the device's name taken";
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
    const bool got = comm.Read(dest, count);
    unplug.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(0, std::memcmp(dest, sent, sizeof sent));
}
