/*
 * Checks both directions of the settings document: what a CardRecord becomes as JSON, plain text
 * or a list of differences, and which JSON is read back into a record or refused. The readers
 * return an empty string on success and otherwise a refusal that starts with the offending key, or
 * with (document) for the whole text; a refused document must leave the record alone. Edited()
 * supplies values away from the defaults, so one that is lost or falls back shows up. Expected
 * texts, masks and keys follow from what Edited() sets, so a change there must be carried through
 * several tests.
 */
#include <gtest/gtest.h>

#include "card_record.h"
#include "card_settings.h"
#include "document_shape.h"
#include "settings_document.h"

namespace {

// A record unlike the window's first values, hidden summary bits included.
CardRecord Edited()
{
    // Whatever is not set here keeps its first value: relay 2's contact and the whole of relay 4.
    // Loading depends on the latter, since a document that changes relay 4 is refused.
    CardRecord record;
    record.selectPosition(CardList::RL1_Status, 8);
    record.selectPosition(CardList::RL1_OpenClose, 1);
    // Position 0 is a real item, so a reader that took 0 for nothing selected would be caught.
    record.selectPosition(CardList::RL2_Status, 0);
    record.selectPosition(CardList::RL3_Status, 7);
    record.selectPosition(CardList::RL3_OpenClose, 1);
    record.selectPosition(CardList::INPUT, 2);
    // The edits hold text while the document holds numbers. 9 and 9999 are the upper ends of the
    // accepted ranges 1..9 and 0..9999.
    record.setEditText(CardEdit::Signaltimesetting, "9");
    record.setEditText(CardEdit::SDDelaytime, "9999");
    // The arguments are mask, bit and state. The masks begin as 0xFFFE and 0x800C: setting bit 0
    // and clearing bit 7 gives 0xFF7F, and setting bits 1 and 9 and clearing bit 15 gives 0x020E,
    // the values the text test expects.
    record.setTicked(0, 0, true);   // hidden SUMMARY
    record.setTicked(0, 7, false);  // shown UPSSHUTDOWN
    record.setTicked(1, 1, true);   // hidden BUCK
    record.setTicked(1, 9, true);   // hidden "9"
    record.setTicked(1, 15, false);
    return record;
}

TEST(SettingsDocument, RoundTripsEveryValueHiddenBitsIncluded)
{
    for (const CardRecord& original : {CardRecord(), Edited()}) {
        const SettingsJson document = SettingsToJson(original);
        CardRecord loaded;
        // Start from something else, so every value must come from the document.
        loaded.selectPosition(CardList::RL2_Status, 5);
        loaded.setEditText(CardEdit::SDDelaytime, "1");
        // Inverting the second mask against the original makes each of its bits wrong beforehand,
        // so a bit the reader skips breaks the comparison.
        for (int bit = 0; bit < 16; ++bit)
            loaded.setTicked(1, bit, !original.ticked(1, bit));
        // An ASSERT, because comparing a record whose document was refused would only add
        // misleading failures. Going through dumped text covers the parser too.
        ASSERT_EQ("", SettingsFromJsonText(document.dump(2), loaded));
        EXPECT_TRUE(loaded == original) << document.dump(2);
        EXPECT_EQ(document, SettingsToJson(loaded));
    }
}

TEST(SettingsDocument, ShowsItemTextsAndSplitsHiddenBoxes)
{
    const SettingsJson document = SettingsToJson(Edited());
    EXPECT_EQ("8:Output Off", document["relay1"]["source"]);
    EXPECT_EQ("Normal Close", document["relay1"]["contact"]);
    // Edited() leaves relay 4 alone, so this is its first value, position 3; it is written
    // although no poll reads it.
    EXPECT_EQ("3:On Bypass", document["relay4"]["source"]);
    EXPECT_EQ("Test until battery low", document["input_usage"]);
    // Written as numbers, not as the edits' strings, which the reader would refuse.
    EXPECT_EQ(9, document["input_signal_time"]);
    EXPECT_EQ(9999, document["shutdown_delay"]);
    // 18 shown and 14 hidden boxes make 32, one for each bit of the two 16-bit masks.
    EXPECT_EQ(18u, document["summary_alarm"].size());
    EXPECT_EQ(14u, document["summary_alarm_hidden"].size());
    EXPECT_EQ(false, document["summary_alarm"]["UPSSHUTDOWN"]);
    EXPECT_EQ(true, document["summary_alarm_hidden"]["SUMMARY"]);
    EXPECT_EQ(true, document["summary_alarm_hidden"]["9"]);
}

TEST(SettingsDocument, TakesPositionsAsWellAsItemTextsAndLeavesOutRelay4)
{
    SettingsJson document = SettingsToJson(CardRecord());
    document["relay2"]["source"] = 6;
    document["relay2"]["contact"] = 1;
    document["input_usage"] = 1;
    // Relay 4 may be absent, unlike shutdown_delay or summary_alarm_hidden, whose absence is
    // refused as missing.
    document.erase("relay4");
    CardRecord loaded;
    ASSERT_EQ("", SettingsFromJson(document, loaded));
    EXPECT_EQ(6, loaded.selectedPosition(CardList::RL2_Status));
    EXPECT_EQ(1, loaded.selectedPosition(CardList::RL2_OpenClose));
    EXPECT_EQ(1, loaded.selectedPosition(CardList::INPUT));
    EXPECT_EQ(Relay4Source, loaded.selectedPosition(CardList::RL4_Status));
}

// Each case breaks one thing in a good document; the refusal names the key
// and the record stays as it was.
TEST(SettingsDocument, RefusesBadDocumentsNamingTheKey)
{
    // The edit member is a plain function pointer, so the lambdas in the table must capture
    // nothing.
    struct Case {
        const char* name;
        void (*edit)(SettingsJson&);
        const char* expected;  // start of the refusal
    };
    // Keys are reported by their dotted path; the empty key and one with a bidi override are put
    // in quotes. Numbers get two kinds of refusal: 2.5 and the text "3" are no whole numbers,
    // while 0 and 10 are out of range. The huge delay, 4294967296, is 2 to the 32nd: cut to 32
    // bits it would be 0 and pass as a valid delay.
    const Case cases[] = {
        {"unknown top key", [](SettingsJson& d) { d["relay5"] = d["relay1"]; }, "relay5: unknown key"},
        {"unknown relay key", [](SettingsJson& d) { d["relay2"]["sorce"] = 1; }, "relay2.sorce: unknown key"},
        // A misspelling is an unknown key and a missing one at once: named
        // as what was written, with what was meant.
        {"misspelt relay key",
         [](SettingsJson& d) {
             // Copied before the erase, since reading the old key afterwards would insert a null
             // under it.
             d["relay2"]["sorce"] = d["relay2"]["source"];
             d["relay2"].erase("source");
         },
         "relay2.sorce: unknown key; did you mean relay2.source?"},
        {"misspelt top key",
         [](SettingsJson& d) {
             d["shutdown_dealy"] = d["shutdown_delay"];
             d.erase("shutdown_delay");
         },
         "shutdown_dealy: unknown key; did you mean shutdown_delay?"},
        {"misspelt caption",
         [](SettingsJson& d) {
             // The suggestion must also bridge letter case, from acfial to ACFAIL.
             d["summary_alarm"]["acfial"] = true;
             d["summary_alarm"].erase("ACFAIL");
         },
         "summary_alarm.acfial: unknown key; did you mean summary_alarm.ACFAIL?"},
        {"empty key", [](SettingsJson& d) { d[""] = 1; }, "\"\": unknown key"},
        {"hidden box among shown", [](SettingsJson& d) { d["summary_alarm"]["BOOST"] = true; },
         "summary_alarm.BOOST: unknown key"},
        {"unknown caption", [](SettingsJson& d) { d["summary_alarm_hidden"]["15"] = true; },
         "summary_alarm_hidden.15: unknown key"},
        {"missing top key", [](SettingsJson& d) { d.erase("shutdown_delay"); }, "shutdown_delay: missing"},
        {"missing relay key", [](SettingsJson& d) { d["relay3"].erase("contact"); }, "relay3.contact: missing"},
        {"missing hidden box", [](SettingsJson& d) { d["summary_alarm_hidden"].erase("SUMMARY"); },
         "summary_alarm_hidden.SUMMARY: missing"},
        {"missing hidden list", [](SettingsJson& d) { d.erase("summary_alarm_hidden"); },
         "summary_alarm_hidden: missing"},
        {"source position 9", [](SettingsJson& d) { d["relay1"]["source"] = 9; }, "relay1.source: 9 is not"},
        {"source negative", [](SettingsJson& d) { d["relay2"]["source"] = -1; }, "relay2.source: -1 is not"},
        {"source text not an item", [](SettingsJson& d) { d["relay3"]["source"] = "4: Overload"; },
         "relay3.source: \"4: Overload\" is not"},
        {"contact 2", [](SettingsJson& d) { d["relay1"]["contact"] = 2; }, "relay1.contact: 2 is not"},
        {"input usage 3", [](SettingsJson& d) { d["input_usage"] = 3; }, "input_usage: 3 is not"},
        {"input usage none", [](SettingsJson& d) { d["input_usage"] = nullptr; }, "input_usage: nothing selected"},
        {"signal time 0", [](SettingsJson& d) { d["input_signal_time"] = 0; },
         "input_signal_time: 0 is out of range 1..9"},
        {"signal time 10", [](SettingsJson& d) { d["input_signal_time"] = 10; },
         "input_signal_time: 10 is out of range 1..9"},
        {"signal time as text", [](SettingsJson& d) { d["input_signal_time"] = "3"; },
         "input_signal_time: expected a whole number"},
        {"signal time fraction", [](SettingsJson& d) { d["input_signal_time"] = 2.5; },
         "input_signal_time: expected a whole number"},
        {"delay 10000", [](SettingsJson& d) { d["shutdown_delay"] = 10000; },
         "shutdown_delay: 10000 is out of range 0..9999"},
        {"delay huge", [](SettingsJson& d) { d["shutdown_delay"] = 4294967296LL; },
         "shutdown_delay: 4294967296 is out of range"},
        {"box not a bool", [](SettingsJson& d) { d["summary_alarm"]["ACFAIL"] = 1; },
         "summary_alarm.ACFAIL: expected true or false"},
        {"relay not an object", [](SettingsJson& d) { d["relay2"] = 3; }, "relay2: expected a JSON object"},
        {"relay 4 changed", [](SettingsJson& d) { d["relay4"]["source"] = "4:Overload"; },
         "relay4.source: relay 4 is not read by a poll"},
        {"relay 4 contact changed", [](SettingsJson& d) { d["relay4"]["contact"] = "Normal Close"; },
         "relay4.contact: relay 4 is not read by a poll"},
        {"not an object", [](SettingsJson& d) { d = SettingsJson::array(); }, "(document): expected a JSON object"},
        // A bidi override in a hostile value or key would turn the rest of
        // the refusal backwards: shown escaped.
        {"bidi override in a value", [](SettingsJson& d) { d["relay3"]["source"] = "4\u202E: Overload"; },
         "relay3.source: \"4\\u202e: Overload\" is not"},
        {"bidi override in a key", [](SettingsJson& d) { d["relay2"]["so\u202Erce"] = 1; },
         "relay2.\"so\\u202erce\": unknown key"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so one case's damage does not reach the next.
        SettingsJson document = SettingsToJson(Edited());
        c.edit(document);
        // The document holds the edited values and the record the first ones, so anything stored
        // before the refusal would show in the comparison below.
        CardRecord record;
        const std::string refusal = SettingsFromJson(document, record);
        // With position 0, rfind can match at the start alone: it returns 0 for a prefix and npos
        // otherwise.
        EXPECT_EQ(0u, refusal.rfind(c.expected, 0)) << c.name << ": " << refusal;
        EXPECT_TRUE(record == CardRecord()) << c.name << ": the record changed";
    }
}

TEST(SettingsDocument, RefusesTextThatIsNoJson)
{
    // One record goes through all the texts and is compared once after the loop, so it must
    // survive each refusal.
    CardRecord record;
    for (const char* text : {"", "{", "{\"relay1\": }", "null x"}) {
        const std::string refusal = SettingsFromJsonText(text, record);
        EXPECT_EQ(0u, refusal.rfind("(document): not valid JSON", 0)) << text << ": " << refusal;
    }
    EXPECT_TRUE(record == CardRecord());
}

// Files that people and other programs write: whatever they hold, the
// refusal is one short line that names what it refused, and the record
// stays as it was.
TEST(SettingsDocument, RefusesHostileTextWithinLimits)
{
    const std::string good = SettingsToJson(Edited()).dump(2);
    // Duplicate keys have to be spliced in as text, because a JSON object in memory holds a key
    // once. The last closing brace is the outer object's, so cutting there and adding a comma
    // keeps the syntax valid.
    const auto withTail = [&good](const std::string& inside) {  // `inside` added as the last member
        return good.substr(0, good.rfind('}')) + ", " + inside + "}";
    };
    const auto repeated = [](const std::string& piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    SettingsJson longValue = SettingsToJson(Edited());
    // 60000 bytes plus the rest of the document stay under 64 KiB, so the refusal comes from the
    // value, or below from the key, and must shorten what it quotes.
    longValue["input_usage"] = std::string(60000, 'x');
    SettingsJson longKey = SettingsToJson(Edited());
    longKey[std::string(60000, 'k')] = 1;
    std::string padded = good;
    // Trailing spaces are legal JSON, so size is the sole reason to refuse this text.
    padded.resize(DocumentSizeLimit + 1, ' ');
    // The nesting cases reach different checks. 100000 bracket pairs are 200000 bytes and fail on
    // size; 30000 pairs are 60000 bytes, under 65536, and fail on depth; 6000 objects take 6000 *
    // 5 + 1 + 6000 = 36001 bytes and fail on depth with a path. In the syntax error case the
    // closing brace is the 12th character, hence column 12.
    const struct {
        const char* name;
        // A std::string, since one case carries a NUL that would end a C string. That tail is
        // built with its length, 8: the NUL and seven letters.
        std::string text;
        // A key that holds a dot is expected in quotes, so that "relay1.source" is not mistaken
        // for source inside relay1.
        std::string expected;  // start of the refusal
    } cases[] = {
        {"100000 nested brackets", repeated("[", 100000) + repeated("]", 100000),
         "(document): larger than 64 KiB"},
        {"30000 nested brackets", repeated("[", 30000) + repeated("]", 30000),
         "(document): nested deeper than a settings document"},
        {"6000 nested objects", repeated("{\"a\":", 6000) + "1" + repeated("}", 6000),
         "a.a: nested deeper than a settings document"},
        {"a list inside a relay", withTail("\"relay5\": {\"source\": [[1]]}"), "relay5.source: nested deeper"},
        {"top key twice", withTail("\"shutdown_delay\": 5"), "shutdown_delay: given twice"},
        {"relay key twice", "{\"relay1\": {\"source\": 1, \"source\": 2}}", "relay1.source: given twice"},
        {"NUL then garbage after the document", good + std::string("\0garbage", 8),
         "(document): a NUL byte at byte"},
        {"one byte over 64 KiB", padded, "(document): larger than 64 KiB"},
        {"a 60000-byte value", longValue.dump(), "input_usage: \"xxxxxxxx"},
        {"a 60000-byte key", longKey.dump(), "kkkkkkkk"},
        {"syntax error", "{\"relay1\": }", "(document): not valid JSON: line 1, column 12: syntax error"},
        {"empty key", "{\"\": 1}", "\"\": unknown key"},
        {"a key that reads as a refusal", "{\": 1 }\": 1}", "\": 1 }\": unknown key"},
        {"a key with a dot", "{\"relay1.source\": 1}", "\"relay1.source\": unknown key"},
        {"nested empty key", withTail("\"relay5\": {\"\": {}}"), "relay5.\"\": nested deeper"},
    };
    for (const auto& c : cases) {
        CardRecord record;
        const std::string refusal = SettingsFromJsonText(c.text, record);
        // The refusal is cut to 300 bytes in the failure message, which could otherwise print a
        // whole 60000-byte value.
        EXPECT_EQ(0u, refusal.rfind(c.expected, 0)) << c.name << ": " << refusal.substr(0, 300);
        EXPECT_LT(refusal.size(), 250u) << c.name << ": " << refusal.substr(0, 300);
        EXPECT_EQ(std::string::npos, refusal.find('\n')) << c.name;
        // The JSON library puts this tag in its exception texts; finding it means the library's
        // message was passed on as it came.
        EXPECT_EQ(std::string::npos, refusal.find("json.exception")) << c.name << ": " << refusal;
        EXPECT_TRUE(record == CardRecord()) << c.name << ": the record changed";
    }
    // The limit itself is taken: padding up to it leaves a good document.
    padded.resize(DocumentSizeLimit);
    CardRecord record;
    EXPECT_EQ("", SettingsFromJsonText(padded, record));
    EXPECT_TRUE(record == Edited());
}

TEST(SettingsDocument, ShowsNothingSelectedAsNull)
{
    CardRecord record;
    record.selectPosition(CardList::INPUT, 3);  // a poll delivered input usage 3
    const SettingsJson document = SettingsToJson(record);
    // This null does not load again: the reader refuses it as nothing selected.
    EXPECT_TRUE(document["input_usage"].is_null());
    EXPECT_NE(std::string::npos, SettingsText(record).find("Input Signal Used as:   (nothing selected)"));
}

TEST(SettingsDocumentText, ListsEverySettingWithItsItemText)
{
    const std::string text = SettingsText(Edited());
    // Each line is searched for separately, so their order is not checked, but column widths are.
    // A closing newline pins the end of a line; the relay 4 entry stops early and leaves the rest
    // of its note open.
    for (const char* line : {
             "RELAY1:                 8:Output Off                            Normal Close\n",
             "RELAY2:                 0: Summary Alarm                        Normal Open\n",
             "RELAY3:                 7:Power Fail+ Battery Low + On Bypass   Normal Close\n",
             "RELAY4:                 3:On Bypass                             Normal Open  (not read by a poll",
             "Input Signal Used as:   Test until battery low\n",
             "Input Signal Confirm:   9 Seconds\n",
             "Delay Before shutdown:  9999 Seconds\n",
             "Summary alarm list:     SummaryMask0 0xFF7F, SummaryMask1 0x020E\n",
             "  [x] SUMMARY         SummaryMask0 bit 0, hidden\n",
             "  [ ] UPSSHUTDOWN     SummaryMask0 bit 7\n",
             "  [x] BUCK            SummaryMask1 bit 1, hidden\n",
             "  [ ] GENERALFAIL     SummaryMask1 bit 15\n",
         }) {
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin\n" << text;
    }
    // One line per box.
    EXPECT_NE(std::string::npos, text.find("  [x] 9               SummaryMask1 bit 9, hidden\n"));
    // Each mask ends at bit 15, so a row for bit 16 would mean the listing ran one too far.
    EXPECT_EQ(std::string::npos, text.find("SummaryMask1 bit 16"));
}

// Every setting a poll reads back is compared, hidden summary bits
// included; relay 4, which no poll reads, is not.
TEST(SettingsDocumentDifferences, NameEveryChangedSettingByItsKey)
{
    EXPECT_TRUE(SettingsDifferences(Edited(), Edited()).empty());
    CardRecord relay4Only;
    // Position 7 differs from relay 4's first value, 3, so the empty list shows that relay 4 is
    // skipped and not merely equal.
    relay4Only.selectPosition(CardList::RL4_Status, 7);
    EXPECT_TRUE(SettingsDifferences(CardRecord(), relay4Only).empty());

    const auto differences = SettingsDifferences(CardRecord(), Edited());
    std::vector<std::string> keys;
    for (const auto& difference : differences)
        keys.push_back(difference.key);
    // The order counts: shown boxes come before hidden ones, so GENERALFAIL, bit 15 of the second
    // mask, precedes SUMMARY, bit 0 of the first. relay2.contact is absent because Edited() leaves
    // it unchanged.
    EXPECT_EQ((std::vector<std::string>{"relay1.source", "relay1.contact", "relay2.source", "relay3.source",
                                        "relay3.contact", "input_usage", "input_signal_time", "shutdown_delay",
                                        "summary_alarm.UPSSHUTDOWN", "summary_alarm.GENERALFAIL",
                                        "summary_alarm_hidden.SUMMARY", "summary_alarm_hidden.BUCK",
                                        "summary_alarm_hidden.9"}),
              keys);
    // Entries 7 and 11 of the list above, counted from 0. The minus line carries the value from
    // the first record given to SettingsDifferences, the plus line that from the second.
    EXPECT_EQ("--- a.json\n+++ COM1\n-shutdown_delay: 30\n+shutdown_delay: 9999\n"
              "-summary_alarm_hidden.BUCK: false\n+summary_alarm_hidden.BUCK: true\n",
              DiffText({differences[7], differences[11]}, "a.json", "COM1"));
}

}  // namespace
