// `apply` and `set-times` with one time, run as the program against the card
// simulator on a pty: what reaches the card is read off its received frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "card_simulator.h"
#include "exit_codes.h"
#include "run_process.h"
#include "temp_files.h"

namespace {

// Relay 2 "6:Battery Low + On Bypass", input signal time 5, delay 1234,
// summary words 0x8123 / 0x3C13 (hidden bits set in both).
const Bytes CardBlock = {0x84, 0x06, 0x88, 0x03, 0x01, 5, 0x04, 0xD2, 1, 0x00, 0x81, 0x23, 0x3C, 0x13};

bool IsWrite(const Bytes& frame)
{
    const bool textSet = frame.size() > 3 && frame[0] == '~' && frame[3] == 'S';
    const bool modbusWrite = frame.size() > 1 && frame[0] != '~' && (frame[1] == 0x06 || frame[1] == 0x10);
    return textSet || modbusWrite;
}

class ApplyAgainstCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimulatorOptions options;
        options.pace = false;
        sim_ = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(sim_->start());
        sim_->setBlock(CardBlock);
    }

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
    long writes() const
    {
        const auto frames = sim_->framesReceived();
        return std::count_if(frames.begin(), frames.end(), IsWrite);
    }
    int delay() const { return sim_->block()[6] * 256 + sim_->block()[7]; }

    std::unique_ptr<CardSimulator> sim_;
    TempFiles temps_;
};

const char* const Partial = R"({"shutdown_delay": 222, "relay2": {"source": "5:Over Temperature"},
                                "summary_alarm": {"BATTLOW": true}})";

// Check mode writes nothing and says what would change; apply writes it,
// keeps every other setting (the hidden bits too) and reads it back; the
// same document again sends no write at all.
TEST_F(ApplyAgainstCard, WritesOnlyWhatDiffersAndOnlyOnce)
{
    const std::string changes = "relay2.source: \"6:Battery Low + On Bypass\" -> \"5:Over Temperature\"\n"
                                "shutdown_delay: 1234 -> 222\n"
                                "summary_alarm.BATTLOW: false -> true\n";
    const ProcessResult checked = apply(Partial, {"--check"});
    ASSERT_EQ(ExitSuccess, checked.status) << checked.err;
    EXPECT_EQ(changes, checked.out);
    EXPECT_NE(std::string::npos, checked.err.find("nothing was written")) << checked.err;
    EXPECT_EQ(0, writes());
    EXPECT_EQ(HexString(CardBlock), HexString(sim_->block()));

    const ProcessResult applied = apply(Partial);
    ASSERT_EQ(ExitSuccess, applied.status) << applied.err;
    EXPECT_EQ(changes, applied.out);
    EXPECT_NE(std::string::npos, applied.err.find("ok: VERIFIED")) << applied.err;
    EXPECT_EQ(1, writes());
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
    EXPECT_EQ(1u, sim_->framesReceived().size()) << "one poll, nothing more";
}

TEST_F(ApplyAgainstCard, JsonSaysChangedWithBeforeAndAfter)
{
    const struct {
        const char* name;
        std::vector<std::string> flags;
        bool written;
    } cases[] = {{"check", {"--check", "--json"}, false}, {"apply", {"--json"}, true}};
    for (const auto& c : cases) {
        sim_->setBlock(CardBlock);
        const ProcessResult r = apply(R"({"shutdown_delay": 60})", c.flags);
        ASSERT_EQ(ExitSuccess, r.status) << c.name << "\n" << r.err;
        const auto document = nlohmann::json::parse(r.out);
        EXPECT_EQ(true, document["changed"]) << c.name;
        EXPECT_EQ("text", document["protocol"]) << c.name;
        EXPECT_EQ(1234, document["before"]["shutdown_delay"]) << c.name;
        EXPECT_EQ(60, document["after"]["shutdown_delay"]) << c.name;
        EXPECT_EQ(document["before"]["summary_alarm_hidden"], document["after"]["summary_alarm_hidden"]) << c.name;
        EXPECT_EQ(1u, document["changes"].size()) << c.name;
        EXPECT_EQ(c.written ? 60 : 1234, delay()) << c.name;
    }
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
    sim_ = std::make_unique<CardSimulator>(options);
    ASSERT_TRUE(sim_->start());
    sim_->setBlock(CardBlock);
    const ProcessResult r = apply(R"({"input_signal_time": 9})");
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_EQ("input_signal_time: 5 -> 9\n", r.out);
    EXPECT_EQ(9, sim_->block()[5]);
    const auto frames = sim_->framesReceived();
    const auto texts = std::count_if(frames.begin(), frames.end(), [](const Bytes& f) { return f[0] == '~'; });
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
    Bytes holding = CardBlock;
    holding[6] = 0;
    holding[7] = 60;
    already.setBlock(holding);

    const std::string path = temps_.write(R"({"shutdown_delay": 60})");
    const ProcessResult r =
        RunProcess({RELAYCARD_CLI, "--port", sim_->slavePath(), "--port", already.slavePath(), "apply", "--json", path});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    EXPECT_EQ(true, document[sim_->slavePath()]["changed"]) << r.out;
    EXPECT_EQ(false, document[already.slavePath()]["changed"]) << r.out;
    EXPECT_EQ(60, delay());
    EXPECT_EQ(1, writes());
    const auto frames = already.framesReceived();
    EXPECT_EQ(0, std::count_if(frames.begin(), frames.end(), IsWrite));
}

struct RefusedCase {
    const char* name;
    const char* document;
    const char* said;
};

// Refused before the port is opened: the loader's own message, naming the key.
TEST_F(ApplyAgainstCard, BadDocumentsAreRefusedBeforeTheCardIsTouched)
{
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
        EXPECT_EQ("", r.out) << c.name;
    }
    EXPECT_TRUE(sim_->framesReceived().empty()) << "a refused document reached the card";
}

// A card that fails keeps update's statuses and messages; nothing on stdout.
TEST_F(ApplyAgainstCard, FailuresKeepUpdatesStatuses)
{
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
        EXPECT_EQ(1234, delay()) << c.name;
    }
}

// A card holding a value no write may send (a delay past 9999): apply
// refuses to send it back, naming it, until the document replaces it.
TEST_F(ApplyAgainstCard, CardValueNoWriteMaySendMustBeReplaced)
{
    Bytes block = CardBlock;
    block[6] = 0x27;  // 10000
    block[7] = 0x10;
    sim_->setBlock(block);
    const ProcessResult kept = apply(R"({"input_signal_time": 2})");
    EXPECT_EQ(ExitBadInput, kept.status) << kept.err;
    EXPECT_NE(std::string::npos, kept.err.find("shutdown_delay: 10000 is out of range 0..9999")) << kept.err;
    EXPECT_EQ(0, writes());

    const ProcessResult replaced = apply(R"({"shutdown_delay": 9999})");
    EXPECT_EQ(ExitSuccess, replaced.status) << replaced.err;
    EXPECT_EQ("shutdown_delay: 10000 -> 9999\n", replaced.out);
    EXPECT_EQ(9999, delay());
}

// One time alone goes with the other as the card holds it.
TEST_F(ApplyAgainstCard, SetTimesWithOneTimeKeepsTheOther)
{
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

    sim_->clearFrames();
    const ProcessResult neither = runOnCard({"set-times"});
    EXPECT_EQ(ExitBadInput, neither.status);
    EXPECT_NE(std::string::npos, neither.err.find("give --signal, --delay or both")) << neither.err;

    sim_->setFaults({Fault::Silent});
    const ProcessResult unread = runOnCard({"set-times", "--delay", "9"});
    EXPECT_EQ(ExitNoReply, unread.status);
    EXPECT_NE(std::string::npos, unread.err.find("the card's other time could not be read")) << unread.err;
    EXPECT_EQ(0, writes());
    EXPECT_EQ(0, delay());
}

}  // namespace
