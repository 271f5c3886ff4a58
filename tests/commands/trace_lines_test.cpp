#include <gtest/gtest.h>

#include "link_port.h"
#include "trace_lines.h"

namespace {

TEST(TraceLines, StampsDirectionAndHex)
{
    const std::uint8_t bytes[] = {0x7E, 0x30, 0x0A};
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567));
    const std::string sent = TraceLine(when, TRIComm::Direction::Sent, bytes, 3);
    // Local time of day, so only the shape and the milliseconds are fixed.
    ASSERT_EQ(24u, sent.size()) << sent;
    EXPECT_EQ(".567 TX 7E 30 0A", sent.substr(8));
    EXPECT_EQ(" RX 7E", TraceLine(when, TRIComm::Direction::Received, bytes, 1).substr(12));
    EXPECT_EQ(" DRAIN 30", TraceLine(when, TRIComm::Direction::Drained, bytes + 1, 1).substr(12));
}

TEST(TraceLines, OpenLineShowsTheModemLinesReadBack)
{
    ModemLines lines;
    lines.reported = true;
    lines.rts = true;
    lines.dsr = true;
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567));
    EXPECT_EQ(" OPEN /dev/ttyUSB0 2400 baud, DTR low RTS high CTS low DSR high DCD low RI low",
              OpenTraceLine(when, "/dev/ttyUSB0", 2400, lines).substr(12));
    EXPECT_EQ(" RATE rfc2217://ups:4001 9600 baud, on the open session",
              OpenTraceLine(when, "rfc2217://ups:4001", 9600, ModemLines{}, TRIComm::OpenKind::RateChanged).substr(12));
    EXPECT_EQ("modem lines not reported by the device", ModemLinesText(ModemLines{}));
}

// Failures name the device the commands opened; successes and the boxes
// that are not about the card do not.

}  // namespace
