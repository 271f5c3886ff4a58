// `apply` and `set-times` with one time, run as the program against the card
// simulator on a pty: what reaches the card is read off its received frames.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "backup.h"
#include "card_simulator.h"
#include "exit_codes.h"
#include "run_process.h"
#include "scratch.h"
#include "ser2net_process.h"
#include "temp_files.h"
#include "tls_certificates.h"

namespace {

// Relay 2 "6:Battery Low + On Bypass", input signal time 5, delay 1234,
// summary words 0x8123 / 0x3C13 (hidden bits set in both).
const Bytes CardBlock = {0x84, 0x06, 0x88, 0x03, 0x01, 5, 0x04, 0xD2, 1, 0x00, 0x81, 0x23, 0x3C, 0x13};

// A frame that starts with '~' is text, and an 'S' as its fourth byte marks a set. Any other frame
// is taken as Modbus, where the second byte is the function code: 0x06 writes one register, 0x10
// several. The size checks come first, so an empty or cut-off frame is never read past its end and
// counts as no write.
bool IsWrite(const Bytes& frame)
{
    const bool textSet = frame.size() > 3 && frame[0] == '~' && frame[3] == 'S';
    const bool modbusWrite = frame.size() > 1 && frame[0] != '~' && (frame[1] == 0x06 || frame[1] == 0x10);
    return textSet || modbusWrite;
}

// Each test gets a new fixture, so a new simulated card holding CardBlock and an empty set of
// scratch files. Within one test the card keeps what earlier runs wrote, and several tests build
// on that.
class ApplyAgainstCard : public ::testing::Test {
protected:
    // When an ASSERT fails in here, gtest does not run the test's body, so the tests may use sim_
    // without checking it.
    void SetUp() override
    {
        SimulatorOptions options;
        options.pace = false;
        sim_ = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(sim_->start());
        sim_->setBlock(CardBlock);
    }

    // Puts the program and its port before the arguments, as --port stands before the command:
    // {"diff", path} runs as the program, --port, the pty, diff, path. It leaves the received
    // frames alone, so the counts add up over several calls.
    ProcessResult runOnCard(std::vector<std::string> args)
    {
        args.insert(args.begin(), {RELAYCARD_CLI, "--port", sim_->slavePath()});
        return RunProcess(args);
    }
    ProcessResult apply(const std::string& document, std::vector<std::string> flags = {})
    {
        const std::string path = temps_.write(document);
        EXPECT_FALSE(path.empty());
        flags.insert(flags.begin(), "apply");
        flags.push_back(path);
        sim_->clearFrames();
        return runOnCard(flags);
    }
    // Counts over the frames received since the last clearFrames(), or since the card was started
    // if there was none.
    long writes() const
    {
        const auto frames = sim_->framesReceived();
        return std::count_if(frames.begin(), frames.end(), IsWrite);
    }
    // The delay is stored high byte first: 0x04, 0xD2 in CardBlock is 4 * 256 + 210 = 1234.
    int delay() const { return sim_->block()[6] * 256 + sim_->block()[7]; }

    std::unique_ptr<CardSimulator> sim_;
    TempFiles temps_;
};

// Each of the three settings differs from CardBlock (source 6, delay 1234, BATTLOW off), so each
// must show up as a change. The input signal time is left out on purpose of the comparison: it
// must stay 5.
const char* const Partial = R"({"shutdown_delay": 222, "relay2": {"source": "5:Over Temperature"},
                                "summary_alarm": {"BATTLOW": true}})";

// Check mode writes nothing and says what would change; apply writes it,
// keeps every other setting (the hidden bits too) and reads it back; the
// same document again sends no write at all.
TEST_F(ApplyAgainstCard, WritesOnlyWhatDiffersAndOnlyOnce)
{
    // The same text is expected from the check and from the real run. Its lines do not follow the
    // document, which gives shutdown_delay first.
    const std::string changes = "relay2.source: \"6:Battery Low + On Bypass\" -> \"5:Over Temperature\"\n"
                                "shutdown_delay: 1234 -> 222\n"
                                "summary_alarm.BATTLOW: false -> true\n";
    const ProcessResult checked = apply(Partial, {"--check"});
    ASSERT_EQ(ExitWouldChange, checked.status) << checked.err;
    EXPECT_EQ(changes, checked.out);
    // The remark goes to standard error, so standard output holds the changes alone and can be
    // compared whole.
    EXPECT_NE(std::string::npos, checked.err.find("nothing was written")) << checked.err;
    EXPECT_EQ(0, writes());
    EXPECT_EQ(HexString(CardBlock), HexString(sim_->block()));

    const ProcessResult applied = apply(Partial);
    ASSERT_EQ(ExitSuccess, applied.status) << applied.err;
    EXPECT_EQ(changes, applied.out);
    EXPECT_NE(std::string::npos, applied.err.find("ok: VERIFIED")) << applied.err;
    // Three settings changed, yet a single write frame carries them all.
    EXPECT_EQ(1, writes());
    // Starting from the old block makes every byte not set below a check that it was kept. In byte
    // 11, 0x23 has bit 2 clear and becomes 0x27; the 0x81 before it and the second summary word
    // must stay as they were.
    Bytes expected = CardBlock;
    expected[1] = 0x05;           // relay 2 source 5, contact open
    expected[6] = 0;              // delay 222
    expected[7] = 222;
    expected[11] |= 0x04;         // BATTLOW, SummaryMask0 bit 2
    EXPECT_EQ(HexString(expected), HexString(sim_->block()));

    const ProcessResult again = apply(Partial);
    ASSERT_EQ(ExitSuccess, again.status) << again.err;
    EXPECT_EQ("unchanged\n", again.out);
    EXPECT_EQ(0, writes());
    // With nothing to write there is nothing to read back either, so the run ends after its first
    // read.
    EXPECT_EQ(1u, sim_->framesReceived().size()) << "one poll, nothing more";
}

// Runs one document through check mode and a real run and compares the two reports. Both must give
// the same before and after; only the status and the delay the card then holds tell them apart.
TEST_F(ApplyAgainstCard, JsonSaysChangedWithBeforeAndAfter)
{
    const struct {
        const char* name;
        std::vector<std::string> flags;
        bool written;
        int status;
    } cases[] = {{"check", {"--check", "--json"}, false, ExitWouldChange}, {"apply", {"--json"}, true, ExitSuccess}};
    for (const auto& c : cases) {
        // Set again for each case, so that "before" is 1234 whichever case ran earlier.
        sim_->setBlock(CardBlock);
        const ProcessResult r = apply(R"({"shutdown_delay": 60})", c.flags);
        ASSERT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        const auto document = nlohmann::json::parse(r.out);
        EXPECT_EQ(true, document["changed"]) << c.name;
        EXPECT_EQ("text", document["protocol"]) << c.name;
        EXPECT_EQ(1234, document["before"]["shutdown_delay"]) << c.name;
        EXPECT_EQ(60, document["after"]["shutdown_delay"]) << c.name;
        // The document says nothing of the hidden bits, so "after" has to carry over those the
        // card holds.
        EXPECT_EQ(document["before"]["summary_alarm_hidden"], document["after"]["summary_alarm_hidden"]) << c.name;
        EXPECT_EQ(1u, document["changes"].size()) << c.name;
        EXPECT_EQ(c.written ? 60 : 1234, delay()) << c.name;
    }
    // The block is not reset here: the card still holds the 60 written by the last case, so that
    // case has to stay a real run and not a check.
    const ProcessResult same = apply(R"({"shutdown_delay": 60})", {"--json"});
    EXPECT_EQ(false, nlohmann::json::parse(same.out)["changed"]);
}

// A Modbus card is read and written in Modbus, without a text attempt
// before the write, and the write still lands.
TEST_F(ApplyAgainstCard, ModbusCardIsWrittenInModbus)
{
    SimulatorOptions options;
    options.pace = false;
    options.text = false;
    // Replaces the fixture's card. The helpers reach the card through sim_ at each call, so they
    // use the new pty from here on, and the old simulator is destroyed by the assignment.
    sim_ = std::make_unique<CardSimulator>(options);
    ASSERT_TRUE(sim_->start());
    sim_->setBlock(CardBlock);
    const ProcessResult r = apply(R"({"input_signal_time": 9})");
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_EQ("input_signal_time: 5 -> 9\n", r.out);
    EXPECT_EQ(9, sim_->block()[5]);
    const auto frames = sim_->framesReceived();
    const auto texts = std::count_if(frames.begin(), frames.end(), [](const Bytes& f) { return f[0] == '~'; });
    // The run starts out not knowing the protocol, so one text frame is expected. A second would
    // mean that the write or the read-back had tried text again instead of keeping to what the
    // first poll found.
    EXPECT_EQ(1, texts) << "only the first poll's text attempt";
}

// Several ports at once: each card is read and written on its own, only
// where it differs, and the JSON says so per port.
TEST_F(ApplyAgainstCard, SeveralCardsEachWrittenOnlyWhereItDiffers)
{
    SimulatorOptions options;
    options.pace = false;
    CardSimulator already(options);
    ASSERT_TRUE(already.start());
    // Bytes 0 and 60 make a delay of 60, just what the document asks for, so this card needs no
    // write while the fixture's card, at 1234, does.
    Bytes holding = CardBlock;
    holding[6] = 0;
    holding[7] = 60;
    already.setBlock(holding);

    const std::string path = temps_.write(R"({"shutdown_delay": 60})");
    // Started directly, since runOnCard() passes one port only. The cards are new and this is the
    // only run, so the frame counts below need no clearing.
    const ProcessResult r =
        RunProcess({RELAYCARD_CLI, "--port", sim_->slavePath(), "--port", already.slavePath(), "apply", "--json", path});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    // With several ports the report is an object keyed by port path, where a single port gives its
    // report at the top level.
    EXPECT_EQ(true, document[sim_->slavePath()]["changed"]) << r.out;
    EXPECT_EQ(false, document[already.slavePath()]["changed"]) << r.out;
    EXPECT_EQ(60, delay());
    EXPECT_EQ(1, writes());
    const auto frames = already.framesReceived();
    EXPECT_EQ(0, std::count_if(frames.begin(), frames.end(), IsWrite));
}

// One refused input, used for documents and for inventories. The last field is a part of the
// message to look for in standard error, not the whole of it.
struct RefusedCase {
    const char* name;
    const char* document;
    const char* said;
};

// Refused before the port is opened: the loader's own message, naming the key.
TEST_F(ApplyAgainstCard, BadDocumentsAreRefusedBeforeTheCardIsTouched)
{
    // Each document breaks one rule. 10000 is one past the highest delay, the number 1 does not
    // pass for true, and the last text stops right after the colon. Where a key is at fault the
    // message gives its full path, so the "sauce" inside relay1 is reported as relay1.sauce.
    const RefusedCase cases[] = {
        {"unknown key", R"({"shutdown_dealy": 5})", "shutdown_dealy: unknown key; did you mean shutdown_delay?"},
        {"unknown key in a relay", R"({"relay1": {"sauce": "4:Overload"}})", "relay1.sauce: unknown key; did you mean relay1.source?"},
        {"out of range", R"({"shutdown_delay": 10000})", "shutdown_delay: 10000 is out of range 0..9999"},
        {"not an item", R"({"relay3": {"contact": "Ajar"}})", "relay3.contact: \"Ajar\" is not an item"},
        {"relay 4 moved", R"({"relay4": {"source": "4:Overload"}})", "relay4.source: relay 4 is not read"},
        {"hidden bit of the wrong kind", R"({"summary_alarm_hidden": {"BOOST": 1}})",
         "summary_alarm_hidden.BOOST: expected true or false"},
        {"relay not an object", R"({"relay2": "5:Over Temperature"})", "relay2: expected a JSON object"},
        {"not an object", "[1, 2]", "(document): expected a JSON object"},
        {"not JSON", "{\"shutdown_delay\": ", "(document): not valid JSON"},
    };
    for (const RefusedCase& c : cases) {
        const ProcessResult r = apply(c.document);
        EXPECT_EQ(ExitBadInput, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        // A refusal prints nothing on standard output, so a reader of the changes cannot mistake
        // it for a result.
        EXPECT_EQ("", r.out) << c.name;
    }
    EXPECT_TRUE(sim_->framesReceived().empty()) << "a refused document reached the card";
}

// A card that fails keeps update's statuses and messages; nothing on stdout.
TEST_F(ApplyAgainstCard, FailuresKeepUpdatesStatuses)
{
    // The cases fail at three stages: no answer to the first read, a write the card turns down,
    // and a write it accepts but does not keep, which only the read-back can show.
    const struct {
        const char* name;
        std::set<Fault> faults;
        int status;
        const char* said;
    } cases[] = {
        {"silent card", {Fault::Silent}, ExitNoReply, "failed: No data Return!"},
        {"refused write", {Fault::RejectSets, Fault::ModbusException}, ExitRejected, "FAIL"},
        {"write not kept", {Fault::KeepOldValues}, ExitVerifyFailed, "failed: VERIFY FAIL"},
    };
    for (const auto& c : cases) {
        sim_->setFaults(c.faults);
        const ProcessResult r = apply(R"({"shutdown_delay": 7})");
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        EXPECT_EQ("", r.out) << c.name;
        // No case may alter the delay, which is also why the cases can share one card without
        // setting its block again.
        EXPECT_EQ(1234, delay()) << c.name;
    }
}

// With --json a failure prints its report too: "changed" is true once a
// write went out (the card may have taken it), with what was sent and, after
// a read-back, what the card holds; the messages are in it.
TEST_F(ApplyAgainstCard, JsonReportOnFailureSaysWhetherAWriteWentOut)
{
    // The silent card fails at the read, before anything is sent, hence false. A refused write is
    // true although the card keeps 1234: the field tells what was sent, not what took effect.
    const struct {
        const char* name;
        std::set<Fault> faults;
        int status;
        bool changed;
        const char* said;
    } cases[] = {
        {"silent card", {Fault::Silent}, ExitNoReply, false, "failed: No data Return!"},
        {"refused write", {Fault::RejectSets, Fault::ModbusException}, ExitRejected, true, "FAIL"},
        {"write not kept", {Fault::KeepOldValues}, ExitVerifyFailed, true, "failed: VERIFY FAIL"},
    };
    for (const auto& c : cases) {
        sim_->setFaults(c.faults);
        const ProcessResult r = apply(R"({"shutdown_delay": 7})", {"--json"});
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        nlohmann::json report;
        // Parsing inside the macro turns output that is not JSON into a failure that shows the
        // output and stops the test here; the lines below need a parsed report.
        ASSERT_NO_THROW(report = nlohmann::json::parse(r.out)) << c.name << ": no JSON report\n" << r.out;
        EXPECT_EQ(c.status, report["status"]) << c.name;
        EXPECT_EQ(c.changed, report["changed"]) << c.name << "\n" << r.out;
        // Turned back into text so that the search does not depend on how the messages are split
        // up. The phrases searched for hold no quotes or backslashes, which the dump would escape.
        const std::string messages = report["messages"].dump();
        EXPECT_NE(std::string::npos, messages.find(c.said)) << c.name << ": " << c.said << "\nin\n" << messages;
        // Here "after" is the 7 that was sent, even though the card still holds 1234.
        if (c.changed) {
            EXPECT_EQ(7, report["after"]["shutdown_delay"]) << c.name << ": what was sent";
            EXPECT_EQ(1234, report["before"]["shutdown_delay"]) << c.name;
        }
    }
    // The last case's fault is still set, so the write goes out and the read-back finds the old
    // value. The first entry of "verify" then gives the card's side of the difference, 1234.
    const ProcessResult kept = apply(R"({"shutdown_delay": 7})", {"--json"});
    EXPECT_EQ(1234, nlohmann::json::parse(kept.out)["verify"][0]["card"]) << kept.out;
}

// apply --check's status says whether a run would write: 0 when the card
// holds every setting given, 8 when it differs, a failure above both; the
// card is never written.
TEST_F(ApplyAgainstCard, CheckStatusSaysWhetherTheCardDrifted)
{
    SimulatorOptions options;
    options.pace = false;
    CardSimulator silent(options), holding(options);
    ASSERT_TRUE(silent.start());
    ASSERT_TRUE(holding.start());
    // Silent in both protocols, so the run cannot get an answer from this card by changing from
    // one to the other.
    silent.setFaults({Fault::Silent, Fault::ModbusSilent});
    Bytes block = CardBlock;
    block[6] = 0;
    block[7] = 60;
    holding.setBlock(block);
    const std::string drifted = temps_.write(R"({"shutdown_delay": 60})");
    // Both values are those of CardBlock. The source is given by its number, 6, which has to count
    // as equal to the item "6:Battery Low + On Bypass".
    const std::string held = temps_.write(R"({"shutdown_delay": 1234, "relay2": {"source": 6}})");
    // With several cards the run's status is the gravest one: held beside drifted gives the drift
    // status, drifted beside silent gives the failure. The graver card comes second in both pairs,
    // so a status taken from the first card alone would fail the case.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"drifted", {"--port", sim_->slavePath(), "apply", "--check", drifted}, ExitWouldChange},
        {"held", {"--port", sim_->slavePath(), "apply", "--check", held}, ExitSuccess},
        {"held beside drifted", {"--port", holding.slavePath(), "--port", sim_->slavePath(), "apply", "--check", drifted},
         ExitWouldChange},
        {"silent beside drifted", {"--port", sim_->slavePath(), "--port", silent.slavePath(), "apply", "--check", drifted},
         ExitNoReply},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), RELAYCARD_CLI);
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
    }
    // These runs do not go through apply(), so no frames were cleared and the count covers all the
    // cases.
    EXPECT_EQ(0, writes());
    const auto frames = holding.framesReceived();
    EXPECT_EQ(0, std::count_if(frames.begin(), frames.end(), IsWrite));
}

// diff compares only the keys a partial document gives, each spelt as apply
// takes it; a whole document is compared whole.
TEST_F(ApplyAgainstCard, DiffComparesOnlyTheKeysGiven)
{
    // Lines with '-' give the document's value and lines with '+' the card's: the document wants
    // BATTLOW true, the card has it false. The input signal time in the same document is 5 on both
    // sides and so must not appear as a difference.
    const struct {
        const char* name;
        const char* document;
        int status;
        const char* out;
    } cases[] = {
        {"one time, held", R"({"shutdown_delay": 1234})", ExitSuccess, ""},
        {"a relay by position, held", R"({"relay2": {"source": 6}})", ExitSuccess, ""},
        {"one alarm differs", R"({"summary_alarm": {"BATTLOW": true}, "input_signal_time": 5})", ExitDiffers,
         "-summary_alarm.BATTLOW: true\n+summary_alarm.BATTLOW: false\n"},
        {"empty", "{}", ExitSuccess, ""},
    };
    for (const auto& c : cases) {
        const std::string path = temps_.write(c.document);
        const ProcessResult r = runOnCard({"diff", path});
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << c.name << "\n" << r.out;
        // An empty string is found in any output, so the search above proves nothing for the cases
        // that expect no difference; they need this comparison.
        if (c.status == ExitSuccess) {
            EXPECT_EQ("", r.out) << c.name;
        }
    }
    sim_->setFaults({Fault::Silent, Fault::ModbusSilent});
    // An empty document has nothing to compare, yet the card is still read: a silent one gives the
    // no-reply status and not "no difference".
    const ProcessResult failed = runOnCard({"diff", "--json", temps_.write("{}")});
    EXPECT_EQ(ExitNoReply, failed.status);
    ASSERT_NO_THROW(EXPECT_EQ(ExitNoReply, nlohmann::json::parse(failed.out)["status"])) << failed.out;
}

// A site in one inventory: each card to the defaults' settings under its
// own, in its own protocol, one behind ser2net in TLS demanding a client
// certificate, the files given in the inventory. Check mode says drift by
// its status and writes nothing; apply writes each card once; again, none.
TEST_F(ApplyAgainstCard, InventoryRunsEachCardToItsOwnSettings)
{
    SimulatorOptions options;
    options.pace = false;
    options.text = false;
    CardSimulator modbus(options);
    ASSERT_TRUE(modbus.start());
    options.text = true;
    CardSimulator behindTls(options);
    ASSERT_TRUE(behindTls.start());
    // Declared before the server, so destroyed after it: ser2net is stopped before its certificate
    // files and the simulator behind it go away.
    const scratch::Folder folder("inventory");
    TestCertificates certs;
    ASSERT_EQ("", MakeCertificates(folder.path(), certs));
    Ser2net server;
    const Ser2netTls tls{certs.serverKey, certs.serverCert, certs.authDir};
    // Where ser2net cannot be started the whole test is skipped, the two cards on plain ptys
    // included.
    if (const std::string problem = server.start(behindTls.slavePath(), &tls); !problem.empty())
        GTEST_SKIP() << problem;
    // Put together by hand, because rfc2217Url() gives the address without TLS.
    const std::string tlsUrl = "rfc2217+tls://127.0.0.1:" + std::to_string(server.rfc2217Port());
    // Nested pairs that begin with a string become JSON objects. Room-1 gets only the default
    // delay, 60; room-2 adds its signal time, 9, to that default; room-3 sets the delay itself, so
    // its 300 replaces the 60. Room-3's three TLS files stand in its own entry, so the command
    // line needs no TLS options.
    const nlohmann::json inventory = {
        {"defaults", {{"settings", {{"shutdown_delay", 60}}}}},
        {"cards",
         {{"room-1", {{"port", sim_->slavePath()}}},
          {"room-2", {{"port", modbus.slavePath()}, {"protocol", "modbus"}, {"settings", {{"input_signal_time", 9}}}}},
          {"room-3",
           {{"port", tlsUrl},
            {"tls_ca", certs.ca},
            {"tls_cert", certs.clientCert},
            {"tls_key", certs.clientKey},
            {"settings", {{"shutdown_delay", 300}}}}}}}};
    const std::string path = temps_.write(inventory.dump());
    // The inventory takes the place of both --port and the document, so the flags can simply
    // follow it.
    auto run = [&](std::vector<std::string> flags) {
        flags.insert(flags.begin(), {RELAYCARD_CLI, "apply", "--inventory", path});
        return RunProcess(flags);
    };
    // What writes() does, for a card other than the fixture's.
    auto writesOf = [](const CardSimulator& card) {
        const auto frames = card.framesReceived();
        return std::count_if(frames.begin(), frames.end(), IsWrite);
    };

    const ProcessResult checked = run({"--check", "--json"});
    ASSERT_EQ(ExitWouldChange, checked.status) << checked.err << checked.out;
    const auto report = nlohmann::json::parse(checked.out);
    EXPECT_EQ(sim_->slavePath(), report["room-1"]["port"]);
    EXPECT_EQ(60, report["room-1"]["after"]["shutdown_delay"]);
    EXPECT_EQ("modbus", report["room-2"]["protocol"]);
    EXPECT_EQ(9, report["room-2"]["after"]["input_signal_time"]);
    EXPECT_EQ(60, report["room-2"]["after"]["shutdown_delay"]);
    EXPECT_EQ(300, report["room-3"]["after"]["shutdown_delay"]) << checked.out;
    // No count is cleared in this test. The zero here belongs to the check run, and the ones
    // further down cover the check and the real run together.
    EXPECT_EQ(0, writes() + writesOf(modbus) + writesOf(behindTls));

    const ProcessResult applied = run({});
    ASSERT_EQ(ExitSuccess, applied.status) << applied.err;
    // Room-3's block was never set, so 30 is the delay the simulator starts with. The card's name
    // leads the line, since the changes of several cards share one output.
    EXPECT_NE(std::string::npos, applied.out.find("room-3: shutdown_delay: 30 -> 300")) << applied.out;
    EXPECT_EQ(1, writes());
    EXPECT_EQ(1, writesOf(modbus));
    EXPECT_EQ(1, writesOf(behindTls));
    const auto texts = modbus.framesReceived();
    // Stricter than for a card given by --port, where the first poll may try text once: the
    // inventory names the protocol, so there is nothing to find out.
    EXPECT_EQ(0, std::count_if(texts.begin(), texts.end(), [](const Bytes& f) { return f[0] == '~'; }))
        << "room-2 is a Modbus card: no text attempt";

    // Check mode doubles as the proof that the writes held: success means that each card now has
    // every setting asked of it.
    const ProcessResult again = run({"--check"});
    EXPECT_EQ(ExitSuccess, again.status) << again.err;
    EXPECT_EQ("room-1: unchanged\nroom-2: unchanged\nroom-3: unchanged\n", again.out);
}

// An inventory is refused whole, naming the key, before any port is opened.
TEST_F(ApplyAgainstCard, BadInventoriesAreRefusedByKey)
{
    const std::string port = sim_->slavePath();
    // Each inventory breaks one rule, and the message gives the path to the key. "cards.../a" is
    // "cards." followed by the name "../a". A card's name becomes a file name in a backup (a.json
    // for card a), so one with a path in it cannot be allowed. The last case shows that a port may
    // not serve two cards.
    const RefusedCase cases[] = {
        {"not JSON", "{", "(inventory): not valid JSON"},
        {"no cards", R"({"cards": {}})", "cards: expected a JSON object of cards by name"},
        {"unknown key", R"({"card": {}})", "card: unknown key"},
        {"no port", R"({"cards": {"a": {}}})", "cards.a.port: missing key"},
        {"bad port", R"({"cards": {"a": {"port": "COM999"}}})", "cards.a.port: "},
        {"bad name", R"({"cards": {"../a": {"port": "COM1"}}})", "cards.../a: a card's name is"},
        {"unknown card key", R"({"cards": {"a": {"port": "COM1", "prot": "text"}}})", "cards.a.prot: unknown key"},
        {"bad protocol", R"({"cards": {"a": {"port": "COM1", "protocol": "rtu"}}})", "cards.a.protocol: \"rtu\""},
        {"bad setting", R"({"cards": {"a": {"port": "COM1", "settings": {"shutdown_delay": 10000}}}})",
         "cards.a.settings.shutdown_delay: 10000 is out of range"},
        {"bad default", R"({"defaults": {"port": "COM1"}, "cards": {"a": {"port": "COM1"}}})",
         "defaults.port: unknown key"},
        {"port twice", R"({"cards": {"a": {"port": "COM1"}, "b": {"port": "COM1"}}})", "each port may be given once"},
    };
    for (const RefusedCase& c : cases) {
        const ProcessResult r = RunProcess({RELAYCARD_CLI, "apply", "--inventory", temps_.write(c.document)});
        EXPECT_EQ(ExitBadInput, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
    }
    // A valid inventory of the fixture's card, so the refusals below come from the arguments
    // alone: a document beside the inventory, a --port beside it, and an apply with neither
    // document nor inventory.
    const std::string good = temps_.write(R"({"cards": {"a": {"port": ")" + port + R"("}}})");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {RELAYCARD_CLI, "apply", "--inventory", good, good},
             {RELAYCARD_CLI, "--port", port, "apply", "--inventory", good},
             {RELAYCARD_CLI, "--port", port, "apply"}}) {
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(ExitBadInput, r.status) << r.err;
    }
    // Nothing clears the frames in this test, so this covers the runs above that name the real
    // port.
    EXPECT_TRUE(sim_->framesReceived().empty()) << "a refused inventory reached the card";
}

// scan --inventory finds 8 cards, one a Modbus card, beside a missing
// device; backup of that inventory then restore round-trips every card's
// settings byte for byte, the hidden summary bits too: the blocks the cards
// hold after the restore are those they held at the backup.
TEST_F(ApplyAgainstCard, BackupThenRestoreRoundTripsEveryCard)
{
    std::vector<std::unique_ptr<CardSimulator>> cards;
    std::vector<Bytes> blocks;
    std::vector<std::string> args = {RELAYCARD_CLI};
    // The values depend on i, so a block restored to the wrong card would show. Card 3, the Modbus
    // one, gets source 3, signal time 4, delay 4 * 256 + 30 = 1054 and 0x13 as its last byte.
    for (int i = 0; i < 8; ++i) {
        SimulatorOptions options;
        options.pace = false;
        options.text = i != 3;
        cards.push_back(std::make_unique<CardSimulator>(options));
        ASSERT_TRUE(cards.back()->start());
        Bytes block = CardBlock;
        block[1] = static_cast<std::uint8_t>(i % 7);  // relay 2's source
        block[5] = static_cast<std::uint8_t>(1 + i);  // input signal time
        block[7] = static_cast<std::uint8_t>(10 * i);
        block[13] = static_cast<std::uint8_t>(0x10 | i);  // hidden summary bits
        cards.back()->setBlock(block);
        blocks.push_back(block);
        args.insert(args.end(), {"--port", cards.back()->slavePath()});
    }
    const scratch::Folder folder("backup");
    const std::string dir = folder / "site";
    // The ninth port does not exist. It must neither fail the scan nor appear among the cards
    // found.
    args.insert(args.end(), {"--port", folder / "no-such-tty", "scan", "--inventory"});
    const ProcessResult scanned = RunProcess(args);
    ASSERT_EQ(ExitSuccess, scanned.status) << scanned.err;
    const auto found = nlohmann::json::parse(scanned.out);
    ASSERT_EQ(8u, found["cards"].size()) << scanned.out;
    // The inventory is keyed by card name, not by port, so the name is derived from the port in
    // the way the program does it.
    EXPECT_EQ("modbus", found["cards"][CardNameOfPort(cards[3]->slavePath())]["protocol"]) << scanned.out;
    // The scan's output is passed on unchanged: what it prints has to be an inventory that backup
    // accepts as it is.
    const ProcessResult saved =
        RunProcess({RELAYCARD_CLI, "backup", "--inventory", temps_.write(scanned.out), dir});
    ASSERT_EQ(ExitSuccess, saved.status) << saved.err;
    // The backup keeps an inventory of its own beside the cards' files, which is why restore below
    // is given nothing but the folder.
    std::ifstream indexFile(dir + "/inventory.json");
    const auto index = nlohmann::json::parse(indexFile);
    EXPECT_EQ(8u, index["cards"].size()) << index.dump();

    Bytes other = CardBlock;  // every setting the backup holds changed
    // Signal time 9 lies outside the 1 to 8 set above, and the low delay byte 200 is above their
    // highest, 70. So each card needs a write, also those whose relay 2 source was 0 already.
    other[1] = 0x00;
    other[5] = 9;
    other[7] = 200;
    other[13] = 0x00;
    for (auto& card : cards) {
        card->setBlock(other);
        // Drops the traffic of the scan and the backup, so that the counts below start with the
        // restore.
        card->clearFrames();
    }
    const ProcessResult restored = RunProcess({RELAYCARD_CLI, "restore", dir});
    ASSERT_EQ(ExitSuccess, restored.status) << restored.err;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(HexString(blocks[i]), HexString(cards[i]->block())) << "card " << i;
        // The Modbus card is written in Modbus alone, as the inventory says.
        const auto frames = cards[i]->framesReceived();
        EXPECT_EQ(1, std::count_if(frames.begin(), frames.end(), IsWrite)) << "card " << i;
    }

    // A backup whose file is broken is refused whole: no card is written.
    std::ofstream(dir + "/" + index["cards"].begin().key() + ".json") << "{\"shutdown_delay\": 1}";
    // The text put in the file's place is valid JSON with a single setting, and still the restore
    // is refused. All files are checked before anything is sent, so the cards whose files are
    // whole are not written either.
    const ProcessResult broken = RunProcess({RELAYCARD_CLI, "restore", dir});
    EXPECT_EQ(ExitBadInput, broken.status);
    EXPECT_NE(std::string::npos, broken.err.find("nothing was sent")) << broken.err;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        // Still 1, the write of the first restore, as the frames were not cleared in between.
        const auto frames = cards[i]->framesReceived();
        EXPECT_EQ(1, std::count_if(frames.begin(), frames.end(), IsWrite)) << "card " << i;
    }
}

// What stands where a file of a site's or a command's is read or written: a
// FIFO or a device is refused without waiting on it, endless input at its
// bound, a folder by name, a ports file's NUL by its line, and a
// backup that cannot be written whole (a file size limit, as a full disk
// fails it) leaves the old backup whole, no part file, and the status of
// output that could not be written. Each run is bounded: a hang fails it.
TEST_F(ApplyAgainstCard, FilesInTheWayAreRefusedWithoutWaitingOrHalfWriting)
{
    const scratch::Folder folder("site-files");
    const std::string dir = folder / "backup";
    const std::string inventory = temps_.write(R"({"cards": {"a": {"port": ")" + sim_->slavePath() + R"("}}})");
    // A file that does not exist reads as empty. A FIFO would block here, so this must not be used
    // on a path once a case has put one there.
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // mkfifo fails when the path exists, so whatever is there goes first: a backup's good file, or
    // the FIFO of an earlier case.
    const auto fifo = [](const std::string& path) {
        std::filesystem::remove(path);
        return mkfifo(path.c_str(), 0600) == 0;
    };
    const auto plain = [](const std::string& path, const std::string& text) {
        return static_cast<bool>(std::ofstream(path, std::ios::binary) << text);
    };
    // Under a file size limit of 0 every write to a file fails, as on a full disk.
    const std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" \"$@\"",
                                              RELAYCARD_CLI};
    // One obstacle and the run that meets it. The plant step runs after a good backup was made, so
    // it can put its obstacle in place of that backup's files. Empty arguments stand for the
    // backup under the file size limit, which the loop puts together.
    struct Case {
        const char* name;
        std::function<bool()> plant;  // what stands in the way
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"a FIFO as the inventory", [&] { return fifo(folder / "fifo.json"); },
         {RELAYCARD_CLI, "apply", "--inventory", folder / "fifo.json"}, ExitBadInput, "not a regular file"},
        {"a folder as the inventory", [] { return true; }, {RELAYCARD_CLI, "apply", "--inventory", folder.path()},
         ExitBadInput, "is a directory"},
        {"a FIFO as the backup's index", [&] { return fifo(dir + "/inventory.json"); },
         {RELAYCARD_CLI, "restore", dir}, ExitBadInput, "inventory.json: not a regular file"},
        {"a FIFO as a card's backup", [&] { return fifo(dir + "/a.json"); }, {RELAYCARD_CLI, "restore", dir},
         ExitBadInput, "a.json: not a regular file"},
        {"a FIFO where the new file is made", [&] { return fifo(dir + "/a.json.part"); },
         {RELAYCARD_CLI, "backup", "--inventory", inventory, dir}, ExitSuccess, ""},
        {"a folder where the card's file goes",
         [&] { return std::filesystem::remove(dir + "/a.json") && std::filesystem::create_directory(dir + "/a.json"); },
         {RELAYCARD_CLI, "backup", "--inventory", inventory, dir}, ExitInternal, "a.json: cannot write: "},
        {"a full disk", [] { return true; }, {}, ExitInternal, "a.json: cannot write: File too large"},
        {"a FIFO as --ports-from", [&] { return fifo(folder / "fifo.ports"); },
         {RELAYCARD_CLI, "--ports-from", folder / "fifo.ports", "poll"}, ExitBadInput,
         "fifo.ports: not a regular file"},
        {"a device as --ports-from", [] { return true; }, {RELAYCARD_CLI, "--ports-from", "/dev/zero", "poll"},
         ExitBadInput, "--ports-from: /dev/zero: not a regular file"},
        {"a NUL in a --ports-from line", [&] { return plain(folder / "nul.ports", std::string("#\n\0COM1\n", 6)); },
         {RELAYCARD_CLI, "--ports-from", folder / "nul.ports", "poll"}, ExitBadInput,
         "nul.ports:2: a NUL byte; a ports file is text"},
        {"a byte order mark before --ports-from's first line",
         [&] { return plain(folder / "bom.ports", "\xEF\xBB\xBF" + sim_->slavePath() + "\n"); },
         {RELAYCARD_CLI, "--ports-from", folder / "bom.ports", "poll", "--json"}, ExitSuccess, ""},
        {"a FIFO as update's file", [&] { return fifo(folder / "fifo.json"); },
         {RELAYCARD_CLI, "--port", sim_->slavePath(), "update", folder / "fifo.json"}, ExitBadInput,
         "fifo.json: not a regular file"},
        {"a FIFO as apply's file", [&] { return fifo(folder / "fifo.json"); },
         {RELAYCARD_CLI, "--port", sim_->slavePath(), "apply", folder / "fifo.json"}, ExitBadInput,
         "fifo.json: not a regular file"},
        {"a FIFO as diff's file", [&] { return fifo(folder / "fifo.json"); },
         {RELAYCARD_CLI, "--port", sim_->slavePath(), "diff", folder / "fifo.json"}, ExitBadInput,
         "fifo.json: not a regular file"},
        {"a device as update's file", [] { return true; },
         {RELAYCARD_CLI, "--port", sim_->slavePath(), "update", sim_->slavePath()}, ExitBadInput,
         ": not a regular file"},
        {"endless standard input", [] { return true; },
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" < /dev/zero", RELAYCARD_CLI, "--port", sim_->slavePath(), "update", "-"},
         ExitBadInput, "(standard input): (document): larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        // Earlier cases leave FIFOs, folders and part files behind, so each case starts from a
        // new, complete backup.
        std::filesystem::remove_all(dir);
        const ProcessResult good = RunProcess({RELAYCARD_CLI, "backup", "--inventory", inventory, dir});
        ASSERT_EQ(ExitSuccess, good.status) << good.err;
        // Read before the obstacle is planted: afterwards a.json or inventory.json may be a FIFO.
        const std::string index = slurp(dir + "/inventory.json"), card = slurp(dir + "/a.json");
        sim_->setBlock(CardBlock);
        ASSERT_TRUE(c.plant()) << c.name;
        std::vector<std::string> args = c.args;
        if (args.empty()) {  // the full disk: a backup of other settings over the good one
            Bytes other = CardBlock;
            // The delay becomes 4 * 256 + 99 = 1123, so the new backup would differ from the good
            // one, and a file that was replaced or half written cannot pass for the old.
            other[7] = 99;
            sim_->setBlock(other);
            // The trap makes the shell ignore SIGXFSZ, and an ignored signal stays ignored across
            // exec. The program therefore gets an error from its write, "File too large", where
            // the signal would otherwise end it.
            args = limited;
            args.insert(args.end(), {"backup", "--inventory", inventory, dir});
        }
        // The last argument is the bound on the run. Without it a program waiting on a FIFO would
        // hold up the whole test program.
        const ProcessResult r = RunProcess(args, {}, 20);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        // These are the backups that fail at the card's file. The index has to be still the old
        // one, since a new index beside an old card file would describe a backup that never was.
        if (c.status == ExitInternal) {
            EXPECT_EQ(index, slurp(dir + "/inventory.json")) << c.name << ": the old index is not whole";
            EXPECT_FALSE(std::filesystem::exists(dir + "/a.json.part")) << c.name << ": a part file was left";
        }
        // The case with a folder in place of a.json is left out, as there is no file to read
        // there. Where a backup succeeds it is of the same settings, so the bytes must match: the
        // card's file may hold nothing that changes from run to run.
        if (c.status == ExitSuccess || std::string(c.name) == "a full disk") {  // the old backup whole, or the same
            EXPECT_EQ(card, slurp(dir + "/a.json")) << c.name << ": the card's file is not the good backup";
        }
    }
}

// A card holding a value no write may send (a delay past 9999): apply
// refuses to send it back, naming it, until the document replaces it.
TEST_F(ApplyAgainstCard, CardValueNoWriteMaySendMustBeReplaced)
{
    // 0x27 is 39, and 39 * 256 + 16 = 10000, one past the limit.
    Bytes block = CardBlock;
    block[6] = 0x27;  // 10000
    block[7] = 0x10;
    sim_->setBlock(block);
    // The document does not mention the delay, but the write would carry the card's own value
    // along with the new signal time, so the refusal names a key the user never gave.
    const ProcessResult kept = apply(R"({"input_signal_time": 2})");
    EXPECT_EQ(ExitBadInput, kept.status) << kept.err;
    EXPECT_NE(std::string::npos, kept.err.find("shutdown_delay: 10000 is out of range 0..9999")) << kept.err;
    EXPECT_EQ(0, writes());

    // 9999 is the highest delay allowed. The old value may lie out of range as long as it is only
    // read and shown: the change line still says 10000.
    const ProcessResult replaced = apply(R"({"shutdown_delay": 9999})");
    EXPECT_EQ(ExitSuccess, replaced.status) << replaced.err;
    EXPECT_EQ("shutdown_delay: 10000 -> 9999\n", replaced.out);
    EXPECT_EQ(9999, delay());
}

// One time alone goes with the other as the card holds it.
TEST_F(ApplyAgainstCard, SetTimesWithOneTimeKeepsTheOther)
{
    // The cases build on each other, as the block is not set again. From 5 and 1234 the card goes
    // to 5 and 60, then 7 and 60, then 2 and 0; the 60 in the second case is what the first one
    // wrote.
    const struct {
        std::vector<std::string> args;
        int signal;
        int delay;
    } cases[] = {
        {{"set-times", "--delay", "60"}, 5, 60},
        {{"set-times", "--signal", "7"}, 7, 60},
        {{"set-times", "--signal", "2", "--delay", "0"}, 2, 0},
    };
    for (const auto& c : cases) {
        const ProcessResult r = runOnCard(c.args);
        ASSERT_EQ(ExitSuccess, r.status) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(c.signal, sim_->block()[5]) << c.args.back();
        EXPECT_EQ(c.delay, delay()) << c.args.back();
    }

    // The writes of the cases above are dropped, so the zero at the end speaks for the two refused
    // runs below.
    sim_->clearFrames();
    const ProcessResult neither = runOnCard({"set-times"});
    EXPECT_EQ(ExitBadInput, neither.status);
    EXPECT_NE(std::string::npos, neither.err.find("give --signal, --delay or both")) << neither.err;

    // With one time given, the other has to be read from the card first. If that read fails
    // nothing is sent, as the write would need a made-up value for it.
    sim_->setFaults({Fault::Silent});
    const ProcessResult unread = runOnCard({"set-times", "--delay", "9"});
    EXPECT_EQ(ExitNoReply, unread.status);
    EXPECT_NE(std::string::npos, unread.err.find("the card's other time could not be read")) << unread.err;
    EXPECT_EQ(0, writes());
    // The 0 was set by the last case of the table; the 9 never reached the card.
    EXPECT_EQ(0, delay());
}

}  // namespace
