/*
 * Checks how settings pass between a received block, a CardRecord and the outgoing block. Received
 * bytes go through DecodeSettingBlock and WriteReceivedSettings into a record;
 * ReadSettingsForWrite and EncodeSettingBlock lead back out. Tests that write start from a fresh
 * CardRecord, so its first values, pinned by the first test, show what a write left untouched.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_record.h"
#include "card_settings.h"
#include "results.h"
#include "text_frames.h"

namespace {

// Relay n starts at source n - 1 with its contact open. 0xFFFE ticks word 0 except bit 0, and
// 0x800C ticks bits 2, 3 and 15 of word 1.
TEST(CardSettings, FreshRecordHoldsTheWindowsFirstValues)
{
    CardRecord record;
    const int sources[] = {0, 1, 2, 3};
    for (int relay = 1; relay <= 4; ++relay) {
        EXPECT_EQ(sources[relay - 1], record.selectedPosition(RelaySourceList(relay)));
        EXPECT_EQ(0, record.selectedPosition(RelayContactList(relay)));
    }
    EXPECT_EQ("3", record.editText(CardEdit::Signaltimesetting));
    EXPECT_EQ("30", record.editText(CardEdit::SDDelaytime));
    EXPECT_EQ(0, record.selectedPosition(CardList::INPUT));
    EXPECT_EQ(0xFFFE, SummaryWord(record, 0));
    EXPECT_EQ(0x800C, SummaryWord(record, 1));
}

TEST(CardSettings, ListsAndCaptions)
{
    EXPECT_STREQ("0: Summary Alarm", RelaySourceItems[0]);
    EXPECT_STREQ("7:Power Fail+ Battery Low + On Bypass", RelaySourceItems[7]);
    EXPECT_STREQ("Normal Close", RelayContactItems[1]);
    EXPECT_STREQ("Test until battery low", InputUsageItems[2]);
    // The two words have 32 boxes; 14 hidden ones leave 18 shown.
    int shown = 0;
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            shown += SummaryBoxShown(word, bit);
    EXPECT_EQ(18, shown);
    EXPECT_STREQ("GENERALFAIL", SummaryCaptions[1][15]);
    EXPECT_STREQ("14", SummaryCaptions[1][14]);
}

// The window hides these boxes, and only these.
TEST(CardSettings, HiddenSummaryBoxes)
{
    std::vector<std::string> hidden;
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            if (!SummaryBoxShown(word, bit))
                hidden.push_back(SummaryCaptions[word][bit]);
    EXPECT_EQ(hidden, (std::vector<std::string>{"SUMMARY", "BOOST", "BUCK", "4", "5", "6", "7", "8", "9", "10", "11",
                                                "12", "13", "14"}));
}

// Builds a block whose first bytes, one per relay, come from the caller. The rest gives time 5,
// delay 0x012C = 300, usage 1 and summary words 0xAA55 and 0x0FF0, unlike a fresh record, so a
// write that ran on past a bad source would show.
ReceivedSettings Received(std::initializer_list<int> relayBytes)
{
    Bytes block = {0, 0, 0, 0, 0x01, 5, 0x01, 0x2C, 1, 0, 0xAA, 0x55, 0x0F, 0xF0};
    int i = 0;
    for (int b : relayBytes)
        block[static_cast<size_t>(i++)] = static_cast<std::uint8_t>(b);
    return DecodeSettingBlock(block.data());
}

// A bad source stops the write where it stands: earlier relays fully
// written, the failing relay's contact written, nothing after it.
TEST(CardSettings, OverRangeSourceStopsPartWay)
{
    // Bit 7 of a relay byte is the contact and the low seven bits are the source, with 8 the
    // highest accepted. 0x89 is closed with source 9, so the contact becomes 1 and the source
    // stays 0.
    const struct {
        const char* name;
        std::initializer_list<int> relayBytes;
        int startRl1Contact;
        int result, rl1Contact, rl1Source, rl2Contact, rl2Source;
    } cases[] = {
        {"0x88 is closed, source 8", {0x88, 0x01, 0x02}, 0, ResultSuccess, 1, 8, 0, 1},
        {"0x89 closes relay 1, keeps its source", {0x89, 0x05, 0x06}, 0, ResultOverRange, 1, 0, 0, 1},
        {"0x7F opens relay 1, keeps its source", {0x7F, 0x05, 0x06}, 1, ResultOverRange, 0, 0, 0, 1},
        {"source 9 on relay 2", {0x84, 0x89, 0x06}, 0, ResultOverRange, 1, 4, 1, 1},
    };
    for (const auto& c : cases) {
        CardRecord record;
        // Opening a relay would go unseen from the fresh value 0, so the 0x7F case starts closed.
        record.selectPosition(CardList::RL1_OpenClose, c.startRl1Contact);
        EXPECT_EQ(c.result, WriteReceivedSettings(record, Received(c.relayBytes))) << c.name;
        EXPECT_EQ(c.rl1Contact, record.selectedPosition(CardList::RL1_OpenClose)) << c.name;
        EXPECT_EQ(c.rl1Source, record.selectedPosition(CardList::RL1_Status)) << c.name;
        EXPECT_EQ(c.rl2Contact, record.selectedPosition(CardList::RL2_OpenClose)) << c.name;
        EXPECT_EQ(c.rl2Source, record.selectedPosition(CardList::RL2_Status)) << c.name;
        // Relay 3 still has its first source 2 although the block offers 6.
        if (c.result != ResultSuccess) {
            EXPECT_EQ(2, record.selectedPosition(CardList::RL3_Status)) << c.name;
            EXPECT_EQ("3", record.editText(CardEdit::Signaltimesetting)) << c.name;
            EXPECT_EQ(0, record.selectedPosition(CardList::INPUT)) << c.name;
            EXPECT_EQ(0xFFFE, SummaryWord(record, 0)) << c.name;
        }
    }
}

TEST(CardSettings, UncheckedValuesAreShownAsTheyCome)
{
    // Zero and 0xFFFF reach the edit texts without a range check, and usage 3, which has no item,
    // leaves the list at -1.
    ReceivedSettings received;
    received.inputSignalTime = 0;
    received.shutdownDelay = 0xFFFF;
    received.inputUsage = 3;
    CardRecord record;
    ASSERT_EQ(ResultSuccess, WriteReceivedSettings(record, received));
    EXPECT_EQ("0", record.editText(CardEdit::Signaltimesetting));
    EXPECT_EQ("65535", record.editText(CardEdit::SDDelaytime));
    EXPECT_EQ(-1, record.selectedPosition(CardList::INPUT));
    // The next write sends the low 8 bits of -1.
    EXPECT_EQ(0xFF, EncodeSettingBlock(ReadSettingsForWrite(record, 3, 30))[8]);
}

TEST(CardSettings, HiddenSummaryBitsGoBackToTheCardUnchanged)
{
    // The two words are the exact complements of the fresh 0xFFFE and 0x800C, so a bit left over
    // from the fresh record would fail the comparison.
    ReceivedSettings received;
    received.summary[0] = 0x0001;  // only the hidden SUMMARY bit
    received.summary[1] = 0x7FF3;  // every hidden bit of word 1
    CardRecord record;
    ASSERT_EQ(ResultSuccess, WriteReceivedSettings(record, received));
    const OutgoingSettings out = ReadSettingsForWrite(record, 3, 30);
    EXPECT_EQ(0x0001, out.summary[0]);
    EXPECT_EQ(0x7FF3, out.summary[1]);
}

}  // namespace
