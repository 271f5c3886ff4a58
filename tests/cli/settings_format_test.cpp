/*
 * Tests the text forms around a card's settings: the JSON document, the plain listing, the list of
 * differences, port names, exit statuses, trace lines and console messages. Most settings tests
 * start from Edited(), a record that differs from a fresh CardRecord in many places, turn it into
 * text or JSON, and then check that text or load it back. Refusals are compared by their opening
 * words, and the target record must stay equal to a fresh one. The port and console tests clear
 * RELAYCARD_COMn overrides first, since these change which device a COM number means.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "card_record.h"
#include "card_settings.h"
#include "console_view.h"
#include "document_shape.h"
#include "exit_codes.h"
#include "link_port.h"
#include "port_arguments.h"
#include "settings_document.h"
#include "trace_lines.h"

namespace {

// A record unlike the window's first values, hidden summary bits included.
CardRecord Edited()
{
    // Other tests depend on these exact choices: the listing, the mask words and the difference
    // list all spell them out. Relay 2's contact and the whole of relay 4 are left as a fresh
    // record has them, so neither may show up as a difference.
    CardRecord record;
    record.selectPosition(CardList::RL1_Status, 8);
    record.selectPosition(CardList::RL1_OpenClose, 1);
    record.selectPosition(CardList::RL2_Status, 0);
    record.selectPosition(CardList::RL3_Status, 7);
    record.selectPosition(CardList::RL3_OpenClose, 1);
    record.selectPosition(CardList::INPUT, 2);
    // 9 and 9999 are the upper ends of the accepted ranges 1..9 and 0..9999, so a round trip also
    // proves that the limits themselves are taken.
    record.setEditText(CardEdit::Signaltimesetting, "9");
    record.setEditText(CardEdit::SDDelaytime, "9999");
    // Ticks are addressed as mask, then bit. With these changes the masks read 0xFF7F, where just
    // bit 7 is clear, and 0x020E, where bits 1, 2, 3 and 9 are set.
    record.setTicked(0, 0, true);   // hidden SUMMARY
    record.setTicked(0, 7, false);  // shown UPSSHUTDOWN
    record.setTicked(1, 1, true);   // hidden BUCK
    record.setTicked(1, 9, true);   // hidden "9"
    record.setTicked(1, 15, false);
    return record;
}

TEST(CliSettingsJson, RoundTripsEveryValueHiddenBitsIncluded)
{
    // The fresh record covers the initial values, the edited one the changed values and the hidden
    // bits.
    for (const CardRecord& original : {CardRecord(), Edited()}) {
        const SettingsJson document = SettingsToJson(original);
        CardRecord loaded;
        // Start from something else, so every value must come from the document.
        loaded.selectPosition(CardList::RL2_Status, 5);
        loaded.setEditText(CardEdit::SDDelaytime, "1");
        // Bits of the second mask start as the opposite of what the document holds. A load that
        // only sets ticks, or skips hidden boxes, leaves at least one of them wrong.
        for (int bit = 0; bit < 16; ++bit)
            loaded.setTicked(1, bit, !original.ticked(1, bit));
        // Goes through text, not the JSON object, so the parser and its limits are part of the
        // round trip. A refusal stops the test, as the comparisons after it would mean nothing.
        ASSERT_EQ("", SettingsFromJsonText(document.dump(2), loaded));
        EXPECT_TRUE(loaded == original) << document.dump(2);
        EXPECT_EQ(document, SettingsToJson(loaded));
    }
}

TEST(CliSettingsJson, ShowsItemTextsAndSplitsHiddenBoxes)
{
    // Edited() stores positions, and the document must show the item texts: position 8 becomes
    // "8:Output Off", contact 1 "Normal Close", input usage 2 "Test until battery low". The two
    // times stay numbers.
    const SettingsJson document = SettingsToJson(Edited());
    EXPECT_EQ("8:Output Off", document["relay1"]["source"]);
    EXPECT_EQ("Normal Close", document["relay1"]["contact"]);
    EXPECT_EQ("3:On Bypass", document["relay4"]["source"]);
    EXPECT_EQ("Test until battery low", document["input_usage"]);
    EXPECT_EQ(9, document["input_signal_time"]);
    EXPECT_EQ(9999, document["shutdown_delay"]);
    // 18 shown and 14 hidden boxes make 32, the bits of two 16-bit masks, so no box is lost or
    // listed twice between the two objects.
    EXPECT_EQ(18u, document["summary_alarm"].size());
    EXPECT_EQ(14u, document["summary_alarm_hidden"].size());
    EXPECT_EQ(false, document["summary_alarm"]["UPSSHUTDOWN"]);
    EXPECT_EQ(true, document["summary_alarm_hidden"]["SUMMARY"]);
    // "9" is a caption used as a string key, here for bit 9 of the second mask; it is not an array
    // index.
    EXPECT_EQ(true, document["summary_alarm_hidden"]["9"]);
}

TEST(CliSettingsJson, TakesPositionsAsWellAsItemTextsAndLeavesOutRelay4)
{
    SettingsJson document = SettingsToJson(CardRecord());
    // Numbers are list positions. A document may mix them with item texts: relay 1 and relay 3
    // keep their texts here.
    document["relay2"]["source"] = 6;
    document["relay2"]["contact"] = 1;
    document["input_usage"] = 1;
    // Relay 4 is the one relay a document may omit. The loaded record then keeps its own relay 4
    // value, checked last.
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
TEST(CliSettingsJson, RefusesBadDocumentsNamingTheKey)
{
    // The edit is a plain function pointer, so the lambdas in the table cannot capture anything;
    // each works on the document it is given.
    struct Case {
        const char* name;
        void (*edit)(SettingsJson&);
        const char* expected;  // start of the refusal
    };
    const Case cases[] = {
        {"unknown top key", [](SettingsJson& d) { d["relay5"] = d["relay1"]; }, "relay5: unknown key"},
        {"unknown relay key", [](SettingsJson& d) { d["relay2"]["sorce"] = 1; }, "relay2.sorce: unknown key"},
        // A misspelling is an unknown key and a missing one at once: named
        // as what was written, with what was meant.
        {"misspelt relay key",
         [](SettingsJson& d) {
             // The value moves to the wrong key, so the document has one unknown and one missing
             // key. Reporting "relay2.source: missing" first would hide the typing error.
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
             // Differs from ACFAIL in letter case as well as in letter order, so the suggestion
             // must not be put off by case.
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
    };
    for (const Case& c : cases) {
        // The document comes from Edited() while the record is fresh. Even one value stored before
        // the refusal would therefore show as a change, which proves that loading is all or
        // nothing.
        SettingsJson document = SettingsToJson(Edited());
        c.edit(document);
        CardRecord record;
        const std::string refusal = SettingsFromJson(document, record);
        // rfind() with position 0 can match at the start and nowhere else, so the refusal has to
        // begin with the key. The rest of its wording is left free.
        EXPECT_EQ(0u, refusal.rfind(c.expected, 0)) << c.name << ": " << refusal;
        EXPECT_TRUE(record == CardRecord()) << c.name << ": the record changed";
    }
}

TEST(CliSettingsJson, RefusesTextThatIsNoJson)
{
    CardRecord record;
    // Four ways to fail: no text, an unclosed object, a member without a value, and a complete
    // value with something after it. "null x" must be reported as invalid JSON, not as a document
    // of the wrong type.
    for (const char* text : {"", "{", "{\"relay1\": }", "null x"}) {
        const std::string refusal = SettingsFromJsonText(text, record);
        EXPECT_EQ(0u, refusal.rfind("(document): not valid JSON", 0)) << text << ": " << refusal;
    }
    EXPECT_TRUE(record == CardRecord());
}

// Files that people and other programs write: whatever they hold, the
// refusal is one short line that names what it refused, and the record
// stays as it was.
TEST(CliSettingsJson, RefusesHostileTextWithinLimits)
{
    const std::string good = SettingsToJson(Edited()).dump(2);
    // Cuts the good document at its last closing brace, adds the member and closes it again. The
    // added member is thus the one fault, and it comes after valid content.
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
    // 60000 bytes leave the document under the 64 KiB limit, so it gets past the size check and
    // the refusal has to deal with the long value itself. The long key below does the same for key
    // names.
    longValue["input_usage"] = std::string(60000, 'x');
    SettingsJson longKey = SettingsToJson(Edited());
    longKey[std::string(60000, 'k')] = 1;
    std::string padded = good;
    // Trailing spaces are legal JSON, so the length is the one thing wrong with this text.
    padded.resize(DocumentSizeLimit + 1, ' ');
    // The sizes pick which limit answers. 100000 bracket pairs are 200000 bytes and fail on size;
    // 30000 pairs are 60000 bytes, under 65536, and reach the depth check. The NUL case passes an
    // explicit length of 8, or the string would end at the NUL. In the syntax error the stray
    // brace is the 12th character, hence column 12. Keys that are empty or hold a dot or colon are
    // quoted, so "relay1.source" as one key is not confused with source inside relay1.
    const struct {
        const char* name;
        std::string text;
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
        EXPECT_EQ(0u, refusal.rfind(c.expected, 0)) << c.name << ": " << refusal.substr(0, 300);
        // Long keys and values must be shortened when quoted: a refusal that repeated the
        // 60000-byte value would fail here. The message printed on failure is cut to 300 bytes for
        // the same reason.
        EXPECT_LT(refusal.size(), 250u) << c.name << ": " << refusal.substr(0, 300);
        EXPECT_EQ(std::string::npos, refusal.find('\n')) << c.name;
        // The JSON library's own exception messages contain this prefix; the user should get the
        // tool's wording instead.
        EXPECT_EQ(std::string::npos, refusal.find("json.exception")) << c.name << ": " << refusal;
        EXPECT_TRUE(record == CardRecord()) << c.name << ": the record changed";
    }
    // The limit itself is taken: padding up to it leaves a good document.
    padded.resize(DocumentSizeLimit);
    CardRecord record;
    // Going from one byte over to the limit drops a single trailing space, so the same settings
    // that were refused above must now load in full. This fixes the comparison as "larger than",
    // not "at least".
    EXPECT_EQ("", SettingsFromJsonText(padded, record));
    EXPECT_TRUE(record == Edited());
}

TEST(CliSettingsJson, ShowsNothingSelectedAsNull)
{
    CardRecord record;
    // The list has items at positions 0 to 2, so 3 selects nothing. The document shows that as
    // null instead of inventing a choice, and loading such a null is refused, as the "input usage
    // none" case shows.
    record.selectPosition(CardList::INPUT, 3);  // a poll delivered input usage 3
    const SettingsJson document = SettingsToJson(record);
    EXPECT_TRUE(document["input_usage"].is_null());
    EXPECT_NE(std::string::npos, SettingsText(record).find("Input Signal Used as:   (nothing selected)"));
}

TEST(CliSettingsText, ListsEverySettingWithItsItemText)
{
    // The expected lines include their column padding and line ends, so a change of layout fails
    // as well as a wrong value.
    const std::string text = SettingsText(Edited());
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
        // Prints the whole listing on failure, since a missing line is usually there in a slightly
        // different form.
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin\n" << text;
    }
    // One line per box.
    EXPECT_NE(std::string::npos, text.find("  [x] 9               SummaryMask1 bit 9, hidden\n"));
    // The masks are 16 bits wide and the last bit is 15; a loop that ran one step too far would
    // print this.
    EXPECT_EQ(std::string::npos, text.find("SummaryMask1 bit 16"));
}

// Every setting a poll reads back is compared, hidden summary bits
// included; relay 4, which no poll reads, is not.
TEST(CliSettingsDifferences, NameEveryChangedSettingByItsKey)
{
    EXPECT_TRUE(SettingsDifferences(Edited(), Edited()).empty());
    CardRecord relay4Only;
    // Changes relay 4 and nothing else, so an empty result shows that it is left out of the
    // comparison.
    relay4Only.selectPosition(CardList::RL4_Status, 7);
    EXPECT_TRUE(SettingsDifferences(CardRecord(), relay4Only).empty());

    const auto differences = SettingsDifferences(CardRecord(), Edited());
    std::vector<std::string> keys;
    for (const auto& difference : differences)
        keys.push_back(difference.key);
    // The order is part of the check: relays, input usage, times, then shown boxes before hidden
    // ones, whatever their mask. Relay 2 has just its source listed because Edited() leaves its
    // contact alone.
    EXPECT_EQ((std::vector<std::string>{"relay1.source", "relay1.contact", "relay2.source", "relay3.source",
                                        "relay3.contact", "input_usage", "input_signal_time", "shutdown_delay",
                                        "summary_alarm.UPSSHUTDOWN", "summary_alarm.GENERALFAIL",
                                        "summary_alarm_hidden.SUMMARY", "summary_alarm_hidden.BUCK",
                                        "summary_alarm_hidden.9"}),
              keys);
    // Entries 7 and 11 are shutdown_delay and the hidden BUCK box in the order checked above;
    // inserting a key earlier moves them. The first record given to SettingsDifferences is the "-"
    // side, the second the "+" side, so 30 is the fresh record's delay and 9999 the edited one.
    EXPECT_EQ("--- a.json\n+++ COM1\n-shutdown_delay: 30\n+shutdown_delay: 9999\n"
              "-summary_alarm_hidden.BUCK: false\n+summary_alarm_hidden.BUCK: true\n",
              DiffText({differences[7], differences[11]}, "a.json", "COM1"));
}

TEST(CliPortChoice, TakesComNumbersDevicePathsDeviceNamesAndDeviceServerPorts)
{
    struct Case {
        const char* text;
        int com;  // the COM number; 0 another kind; -1 refused
        const char* device;
        const char* problem;  // part of the refusal
    };
    const char* expected = "expected COM1..COM256, a device path, a device name (ttyUSB0), rfc2217://HOST:PORT "
                           "or tcp://HOST:PORT, got ";
#ifndef _WIN32
    // With an override set, COM13 would be accepted, and the table below expects it to be refused.
    unsetenv("RELAYCARD_COM13");
#endif
    // Letter case is free, but the number has to be plain: COM01, COM0, COM257 and a trailing
    // space are refused. A bare name gets the platform's device prefix, so ttyS0 becomes
    // /dev/ttyS0 on POSIX and CNCA0 becomes \\.\CNCA0 on Windows. Text with a slash or backslash
    // stays as written.
    const Case cases[] = {
        {"COM1", 1, "", ""}, {"com12", 12, "", ""}, {"Com5", 5, "", ""}, {"/dev/ttyUSB0", 0, "/dev/ttyUSB0", ""},
        {"./ttyX", 0, "./ttyX", ""}, {"\\\\.\\COM15", 0, "\\\\.\\COM15", ""}, {"COM0", -1, "", expected},
        {"COM257", -1, "", expected}, {"COM1000", -1, "", expected}, {"COM01", -1, "", expected},
        {"", -1, "", expected}, {"COM1 ", -1, "", expected}, {"..", -1, "", expected}, {"tty S0", -1, "", expected},
        {"rfc2217://10.0.0.5:4001", 0, "rfc2217://10.0.0.5:4001", ""},
        {"tcp://ups-room-2:7000", 0, "tcp://ups-room-2:7000", ""},
        {"rfc2217://10.0.0.5", -1, "", "no port after the host"}, {"tcp://h:4001/x", -1, "", "got tcp://h:4001/x"},
#ifdef _WIN32
        {"CNCA0", 0, "\\\\.\\CNCA0", ""}, {"COM13", 13, "\\\\.\\COM13", ""}, {"com256", 256, "\\\\.\\COM256", ""},
#else
        {"COM", -1, "", expected}, {"COMX", -1, "", expected}, {"ttyS0", 0, "/dev/ttyS0", ""},
        {"ttyUSB7", 0, "/dev/ttyUSB7", ""},
        {"COM13", -1, "", "COM13 has no device of its own on this system (only COM1..COM12 have one here): set "
                          "RELAYCARD_COM13 to the device it means"},
        {"COM256", -1, "", "set RELAYCARD_COM256"},
#endif
    };
    for (const Case& c : cases) {
        // Starts non-empty so that the check for an empty problem after a success proves Parse
        // clears it.
        std::string problem = "left over";
        const auto port = PortAddress::Parse(c.text, problem);
        if (c.com < 0) {
            EXPECT_FALSE(port) << c.text;
            EXPECT_NE(std::string::npos, problem.find(c.problem)) << c.text << ": " << problem;
            continue;
        }
        ASSERT_TRUE(port) << c.text << ": " << problem;
        EXPECT_EQ("", problem) << c.text;
        // name() gives back what was typed, so "com12" is not turned into "COM12".
        EXPECT_EQ(c.text, port->name());
        EXPECT_EQ(c.com, port->comNumber()) << c.text;
        // Rows with a COM number and an empty device skip this check, because the device behind
        // the number depends on the platform and the environment.
        if (c.com == 0 || *c.device) {
            EXPECT_EQ(c.device, port->device()) << c.text;
        }
    }
#ifndef _WIN32
    // Above COM12 a Linux COM number is what its override names.
    setenv("RELAYCARD_COM13", "/dev/pts/77", 1);
    std::string problem;
    const auto com13 = PortAddress::Parse("COM13", problem);
    ASSERT_TRUE(com13) << problem;
    // The override supplies the device, yet the port still counts as COM number 13 and not as a
    // device path, which would report 0.
    EXPECT_EQ(13, com13->comNumber());
    EXPECT_EQ("/dev/pts/77", com13->device());
    // The environment is shared by the whole process, so the override must not outlast this test.
    unsetenv("RELAYCARD_COM13");
#endif
}

TEST(CliOutcomes, EachFailureHasItsOwnExitStatus)
{
    EXPECT_EQ(0, ExitCodeOf(CommandOutcome::Success));
    // Five codes compared pair by pair, ten comparisons in all. PortClosed is absent because it
    // has the same status as OpenFailed.
    const int codes[] = {ExitCodeOf(CommandOutcome::OpenFailed), ExitCodeOf(CommandOutcome::NoReply),
                         ExitCodeOf(CommandOutcome::Failed), ExitCodeOf(CommandOutcome::BadInput), ExitVerifyFailed};
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(codes[i], codes[j]);
    EXPECT_EQ("[Error] Relay Card No data Return!", BoxLine(MessageBoxKind::NoReply));
    EXPECT_EQ("Open COM Port Failed!", BoxLine(MessageBoxKind::OpenFailed));
}

// Scripts test these numbers; --help and the README print them. Pinned here by
// number, each with its line of the --help text.
TEST(CliOutcomes, ExitStatusesKeepTheirNumbers)
{
    // Two rows expect 1, ExitInternal and ExitDiffers, because diff gives that number its own
    // meaning; its internal error is 7 instead. A changed constant fails on the number, a changed
    // help text on the line.
    const struct {
        int status;
        int number;
        const char* helpLine;
    } cases[] = {
        {ExitCodeOf(CommandOutcome::Success), 0, "  0  success\n"},
        {ExitInternal, 1, "  1  unexpected error inside the tool\n"},
        {ExitCodeOf(CommandOutcome::BadInput), 2, "  2  bad input (arguments, JSON file, time values); nothing was sent\n"},
        {ExitCodeOf(CommandOutcome::OpenFailed), 3, "  3  cannot open the port"},
        {ExitCodeOf(CommandOutcome::PortClosed), 3, "  3  cannot open the port"},
        {ExitCodeOf(CommandOutcome::NoReply), 4, "  4  no reply from the card\n"},
        {ExitCodeOf(CommandOutcome::Failed), 5, "  5  the card refused, or its reply failed its checks\n"},
        {ExitVerifyFailed, 6, "  6  update --verify: the card acknowledged the write but holds other settings\n"},
        {ExitDiffers, 1, "  diff: 0 the card holds the file's settings, 1 it differs, 2-5 as above,\n"},
        {ExitDiffInternal, 7, "        7 unexpected error inside the tool (1 would read as \"differs\")\n"},
    };
    const std::string help = ExitCodeHelp;
    for (const auto& c : cases) {
        EXPECT_EQ(c.number, c.status) << c.helpLine;
        EXPECT_NE(std::string::npos, help.find(c.helpLine)) << c.helpLine;
    }
}

TEST(CliTrace, StampsDirectionAndHex)
{
    const std::uint8_t bytes[] = {0x7E, 0x30, 0x0A};
    // 1234567 ms is 1234 s and 567 ms after the epoch, so the stamp ends in .567 in a time zone
    // with a whole-second offset.
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567));
    const std::string sent = TraceLine(when, TRIComm::Direction::Sent, bytes, 3);
    // Local time of day, so only the shape and the milliseconds are fixed.
    ASSERT_EQ(24u, sent.size()) << sent;
    // The stamp HH:MM:SS.mmm takes 12 characters, " TX" 3 and three bytes 3 each, which makes the
    // 24 checked above. Cutting at 8 keeps the milliseconds; the cuts at 12 below drop the stamp
    // altogether.
    EXPECT_EQ(".567 TX 7E 30 0A", sent.substr(8));
    EXPECT_EQ(" RX 7E", TraceLine(when, TRIComm::Direction::Received, bytes, 1).substr(12));
    EXPECT_EQ(" DRAIN 30", TraceLine(when, TRIComm::Direction::Drained, bytes + 1, 1).substr(12));
}

}  // namespace

namespace {

TEST(CliTrace, OpenLineShowsTheModemLinesReadBack)
{
    // Only RTS and DSR are raised, so the other four lines must print as low. Without the reported
    // flag the states would not be printed at all.
    ModemLines lines;
    lines.reported = true;
    lines.rts = true;
    lines.dsr = true;
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567));
    EXPECT_EQ(" OPEN /dev/ttyUSB0 2400 baud, DTR low RTS high CTS low DSR high DCD low RI low",
              OpenTraceLine(when, "/dev/ttyUSB0", 2400, lines).substr(12));
    // A rate change on a port that is already open gets its own word, RATE, and ends with a note
    // on the session where an open shows the modem lines.
    EXPECT_EQ(" RATE rfc2217://ups:4001 9600 baud, on the open session",
              OpenTraceLine(when, "rfc2217://ups:4001", 9600, ModemLines{}, TRIComm::OpenKind::RateChanged).substr(12));
    // A device that cannot report its lines must not look like one whose lines are all low.
    EXPECT_EQ("modem lines not reported by the device", ModemLinesText(ModemLines{}));
}

// Failures name the device the commands opened; successes and the boxes
// that are not about the card do not.
TEST(CliConsole, FailuresNameTheDevice)
{
    // Clears both overrides so that the COM rows below resolve to the same device that
    // DefaultComDevice() gives.
    for (const char* variable : {"RELAYCARD_COM1", "RELAYCARD_COM6"}) {
#ifdef _WIN32
        _putenv_s(variable, "");
#else
        unsetenv(variable);
#endif
    }
    // A COM number is named by this platform's device for it.
    const struct {
        PortAddress port;
        std::string named;
    } ports[] = {{PortAddress::Com(1), DefaultComDevice(1)}, {PortAddress::Com(6), DefaultComDevice(6)},
                 {PortAddress::Device("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x"}};
    for (const auto& port : ports) {
        // A new stream for each port, so the comparison covers everything the four calls print, in
        // order, and nothing from the port before.
        std::ostringstream out;
        ConsoleView view(port.port, out);
        view.setStatus(StatusColour::Red, "No data Return!");
        view.showBox(MessageBoxKind::NoReply);
        view.setStatus(StatusColour::Blue, "POLLING SUCCESS");
        // This box asks the user to open the port and is not about the card's reply, so it carries
        // no device name.
        view.showBox(MessageBoxKind::PortClosed);
        const std::string& named = port.named;
        EXPECT_EQ("failed: No data Return! (" + named + ")\n[Error] Relay Card No data Return! (" + named +
                      ")\nok: POLLING SUCCESS\n[Warning!] The com port is closed\nPlease open the com port first\n",
                  out.str());
    }
    // Several ports at once print every line under the port's name already.
    std::ostringstream out;
    ConsoleView view(PortAddress::Device("/dev/ttyUSB0"), out);
    // Same calls as for a single port; with naming off, the text must stop before the bracketed
    // device.
    view.setNamesDevice(false);
    view.setStatus(StatusColour::Red, "No data Return!");
    view.showBox(MessageBoxKind::NoReply);
    EXPECT_EQ("failed: No data Return!\n[Error] Relay Card No data Return!\n", out.str());
}

}  // namespace
