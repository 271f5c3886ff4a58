// Find Card's search: the Poll exchanges on several ports at once, each on its
// own link, against simulated cards on pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "card_search.h"
#include "card_simulator.h"
#include "settings_document.h"

namespace {

// Passing false turns off the text protocol, so that card can be found only through the Modbus
// exchange.
SimulatorOptions Unpaced(bool text = true)
{
    SimulatorOptions options;
    options.pace = false;
    options.text = text;
    return options;
}

// Polls every 10 ms; findings are read only after this returns, since the exchanges run while the
// test goes on.
void WaitUntilFinished(const CardSearch& search)
{
    while (!search.finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class CardSearchTest : public testing::Test {
protected:
    void SetUp() override { LoadCrcTables(tables); }
    CRC16 tables;
};

}  // namespace

TEST_F(CardSearchTest, EachPortSaysWhatAnsweredThereAndNothingIsWritten)
{
    CardSimulator text(Unpaced()), modbus(Unpaced(false));
    ASSERT_TRUE(text.start() && modbus.start());
    // The bytes 0x01, 0x2C hold the delay high byte first: 1 * 256 + 44 = 300, the SDDelaytime
    // text expected below.
    text.setBlock({0x85, 0x01, 0x02, 0x03, 0x01, 0x07, 0x01, 0x2C, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x01});
    // Taken after setBlock, so a later difference could only come from the search writing to a
    // card.
    const Bytes textBlock = text.block(), modbusBlock = modbus.block();

    // Findings come back in the order of these ports; the last path names no device and must fail
    // to open without disturbing the others.
    CardSearch search({PortAddress::Device(text.slavePath()), PortAddress::Device(modbus.slavePath()),
                       PortAddress::Device("/dev/relaycard-no-such-tty")},
                      tables, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20))); });
    WaitUntilFinished(search);
    const auto& found = search.findings();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].outcome, CommandOutcome::Success);
    EXPECT_EQ(found[0].protocol, CardProtocol::Text);
    EXPECT_EQ(found[0].settings.editText(CardEdit::SDDelaytime), "300");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the line free.
    EXPECT_EQ(FindingLine(found[0]).rfind("text protocol at 2400 baud: RELAY1 5:", 0), 0u) << FindingLine(found[0]);
    EXPECT_EQ(found[1].outcome, CommandOutcome::Success);
    EXPECT_EQ(found[1].protocol, CardProtocol::Modbus);
    EXPECT_EQ(found[1].port.device(), modbus.slavePath());
    EXPECT_EQ(found[2].outcome, CommandOutcome::OpenFailed);
    EXPECT_EQ(FindingLine(found[2]), "");
    EXPECT_EQ(text.block(), textBlock);
    EXPECT_EQ(modbus.block(), modbusBlock);
}

TEST_F(CardSearchTest, CancelEndsTheWaitsAndCountsNothingFound)
{
    CardSimulator card(Unpaced());
    ASSERT_TRUE(card.start());
    // The first slice of the text exchange's wait lasts until the test has
    // cancelled; no slice may follow it.
    std::atomic<int> sleeps{0};
    std::atomic<bool> cancelled{false};
    CardSearch search({PortAddress::Device(card.slavePath())}, tables, [&](int) {
        ++sleeps;
        while (!cancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Cancelling must land inside a wait, so hold on until the callback has been entered.
    while (sleeps == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Cancel comes before the release; the other way round, a second slice could start first and
    // make the count 2.
    search.cancel();
    cancelled = true;
    WaitUntilFinished(search);
    EXPECT_EQ(sleeps.load(), 1);
    // The card would have answered; a cancelled search reports nothing.
    EXPECT_EQ(search.findings()[0].outcome, CommandOutcome::NoReply);
}
