// relaycard-cli's timing and protocol choice against the card simulator:
// --paced sends the frames of the default timing and keeps the window's
// waits; --protocol tries only what it names, and refuses what a protocol
// cannot carry before the card is touched.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "card_simulator.h"
#include "exit_codes.h"
#include "run_process.h"
#include "temp_files.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Card { Both, TextOnly, ModbusOnly, Silent };

std::unique_ptr<CardSimulator> StartCard(Card kind)
{
    SimulatorOptions options;  // paced at the line's rate, as a card on a line
    options.text = kind != Card::ModbusOnly;
    options.modbus = kind != Card::TextOnly;
    if (kind == Card::Silent)
        options.faults = {Fault::Silent};
    auto card = std::make_unique<CardSimulator>(options);
    EXPECT_TRUE(card->start());
    return card;
}

struct TimedRun {
    ProcessResult result;
    long ms = 0;
    std::vector<std::string> trace;  // --trace lines without their time stamps
};

TimedRun RunCli(const CardSimulator& card, std::vector<std::string> args)
{
    args.insert(args.begin(), {RELAYCARD_CLI, "--trace", "--port", card.slavePath()});
    TimedRun run;
    const auto start = Clock::now();
    run.result = RunProcess(args);
    run.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d{3} (.*))");
    std::istringstream lines(run.result.err);
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, match, stamped))
            run.trace.push_back(match[1]);
    return run;
}

// The default trace laid over the paced one: its DRAIN lines left out, and
// each RX line that begins the paced one's RX line in its place stands for it.
// Equal to the paced trace when the default took what the paced took, or the
// start of it, and sent and opened the same.
std::vector<std::string> TakenPrefixes(std::vector<std::string> fast, const std::vector<std::string>& paced)
{
    fast.erase(std::remove_if(fast.begin(), fast.end(),
                              [](const std::string& line) { return line.rfind("DRAIN ", 0) == 0; }),
               fast.end());
    for (std::size_t i = 0; i < fast.size() && i < paced.size(); ++i)
        if (fast[i].rfind("RX ", 0) == 0 && paced[i].rfind(fast[i], 0) == 0)
            fast[i] = paced[i];
    return fast;
}

// How many of the default's reads ended at the bytes their check examines,
// short of the reply the paced read took whole (a time acknowledgement's last
// two bytes are not examined). The fixed waits read the whole reply each time.
int ShorterReads(std::vector<std::string> fast, const std::vector<std::string>& paced)
{
    fast.erase(std::remove_if(fast.begin(), fast.end(),
                              [](const std::string& line) { return line.rfind("DRAIN ", 0) == 0; }),
               fast.end());
    int shorter = 0;
    for (std::size_t i = 0; i < fast.size() && i < paced.size(); ++i)
        if (fast[i].rfind("RX ", 0) == 0 && fast[i] != paced[i] && paced[i].rfind(fast[i], 0) == 0)
            ++shorter;
    return shorter;
}

const char* const SettingsFile = R"({"relay1": {"source": 4, "contact": 1}, "relay2": {"source": 1, "contact": 0},
 "relay3": {"source": 2, "contact": 0}, "input_usage": 1, "input_signal_time": 5, "shutdown_delay": 120,
 "summary_alarm": {"ACFAIL": true, "BATTLOW": true, "ONBYPASS": true, "OVERLOAD": true, "OVERHEAT": true,
  "OUTPUTOFF": true, "UPSSHUTDOWN": true, "CHARGERFAIL": true, "BYPASSFAIL": true, "FANFAIL": true,
  "FUSEFAIL": true, "INVERTERBAD": true, "REPLACEBATT": true, "UPSDISCONNECT": true, "DISCHARGING": true,
  "MANUALBYPASS": true, "TESTFAIL": true, "GENERALFAIL": false},
 "summary_alarm_hidden": {"SUMMARY": false, "BOOST": true, "BUCK": false, "4": false, "5": false, "6": false,
  "7": false, "8": false, "9": false, "10": false, "11": false, "12": false, "13": false, "14": false}})";

}  // namespace

// Each command on a fresh card, by default and with --paced: the same opens,
// frames sent and replies taken, the same outcome, and the card left the same.
// A default read ends at the bytes its check examines, so it may take less of
// a reply than the paced read (a time acknowledgement's last two bytes), and
// the next drain takes the rest.
// --paced waits at least the window's fixed sleeps; a silent card is waited on
// to the fixed deadlines in both (lower bounds only). The default's early end
// shows in what its reads took, never in a time: set-times' two reads stop at
// the bytes the time check examines.
TEST(CliTiming, PacedSendsTheDefaultsFramesAndKeepsTheFixedWaits)
{
    TempFiles temps;
    const std::string file = temps.write(SettingsFile);
    const struct {
        const char* name;
        Card card;
        std::vector<std::string> args;
        int status;
        long pacedAtLeastMs;   // the fixed sleeps
        long silentAtLeastMs;  // for a silent card: the fixed deadlines
        int shorterReads;      // the default's reads that ended before the reply did
    } rows[] = {
        {"poll", Card::Both, {"poll"}, ExitSuccess, 800, 0, 0},
        {"update", Card::Both, {"update", file}, ExitSuccess, 800, 0, 0},
        {"defaults", Card::Both, {"defaults"}, ExitSuccess, 800, 0, 0},
        {"set-times", Card::Both, {"set-times", "--signal", "4", "--delay", "321"}, ExitSuccess, 600, 0, 2},
        {"poll, Modbus-only card", Card::ModbusOnly, {"poll"}, ExitSuccess, 800 + 300, 0, 0},
        {"update, Modbus-only card", Card::ModbusOnly, {"update", file}, ExitSuccess, 800 + 500, 0, 0},
        {"poll, silent card", Card::Silent, {"poll"}, ExitNoReply, 800 + 300, 800 + 300 + 300 + 290, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto defaultCard = StartCard(row.card);
        const TimedRun fast = RunCli(*defaultCard, row.args);
        const auto pacedCard = StartCard(row.card);
        std::vector<std::string> pacedArgs = row.args;
        pacedArgs.insert(pacedArgs.begin(), "--paced");
        const TimedRun paced = RunCli(*pacedCard, pacedArgs);

        EXPECT_EQ(row.status, fast.result.status) << fast.result.err;
        EXPECT_EQ(row.status, paced.result.status) << paced.result.err;
        EXPECT_EQ(defaultCard->framesReceived(), pacedCard->framesReceived());
        EXPECT_FALSE(pacedCard->framesReceived().empty());
        // The device paths differ; every line else must match.
        std::vector<std::string> pacedTrace = paced.trace;
        for (std::string& line : pacedTrace) {
            const auto at = line.find(pacedCard->slavePath());
            if (at != std::string::npos)
                line.replace(at, pacedCard->slavePath().size(), defaultCard->slavePath());
        }
        EXPECT_EQ(TakenPrefixes(fast.trace, pacedTrace), pacedTrace);
        EXPECT_EQ(row.shorterReads, ShorterReads(fast.trace, pacedTrace));
        EXPECT_EQ(defaultCard->block(), pacedCard->block());
        EXPECT_GE(paced.ms, row.pacedAtLeastMs);
        EXPECT_GE(fast.ms, row.silentAtLeastMs);
    }
}

// --protocol: the frames each choice sends to cards of each kind, and what
// it reports.
TEST(CliTiming, ProtocolChoiceTriesOnlyWhatItNames)
{
    TempFiles temps;
    const std::string file = temps.write(SettingsFile);
    const std::string textQuery = "~00P003ALL";
    const auto modbusRead = BytesOf({0x01, 0x03, 0x03, 0x09, 0x00, 0x0C, 0x95, 0x89});
    const struct {
        const char* name;
        Card card;
        std::vector<std::string> args;
        int status;
        std::vector<Bytes> frames;  // the first byte of each frame the card got, in order
        std::string said;
    } rows[] = {
        {"modbus on a Modbus-only card: no text attempt", Card::ModbusOnly, {"--protocol", "modbus", "poll"},
         ExitSuccess, {modbusRead}, "ok: POLLING SUCCESS"},
        {"modbus on a text-only card", Card::TextOnly, {"--protocol", "modbus", "poll"}, ExitNoReply, {modbusRead},
         "failed: No data Return!"},
        {"text on a Modbus-only card", Card::ModbusOnly, {"--protocol", "text", "poll"}, ExitNoReply,
         {BytesOf(textQuery)}, "failed: No data Return!"},
        {"auto on a Modbus-only card", Card::ModbusOnly, {"--protocol", "auto", "poll"}, ExitSuccess,
         {BytesOf(textQuery), modbusRead}, "ok: POLLING SUCCESS"},
        {"text update on a text card", Card::Both, {"--protocol", "text", "update", file}, ExitSuccess, {},
         "ok: UPDATE SUCCESS"},
        {"modbus update on a Modbus-only card", Card::ModbusOnly, {"--protocol", "modbus", "update", file},
         ExitSuccess, {}, "ok: UPDATE SUCCESS"},
        {"text update on a Modbus-only card", Card::ModbusOnly, {"--protocol", "text", "update", file},
         ExitNoReply, {}, "failed: No data Return!"},
        // Return Default and Time Setting exist only in the text protocol.
        {"defaults over modbus", Card::Both, {"--protocol", "modbus", "defaults"}, ExitBadInput, {},
         "defaults: the card has this command only in the text protocol"},
        {"set-times over modbus", Card::Both, {"--protocol", "modbus", "set-times", "--signal", "2", "--delay", "9"},
         ExitBadInput, {}, "set-times: the card has this command only in the text protocol"},
        {"defaults over text", Card::Both, {"--protocol", "text", "defaults"}, ExitSuccess, {}, "ok: SET DEFAULT PASS"},
        {"unknown protocol", Card::Both, {"--protocol", "rtu", "poll"}, ExitBadInput, {}, "--protocol"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto card = StartCard(row.card);
        const Bytes before = card->block();
        const TimedRun run = RunCli(*card, row.args);
        EXPECT_EQ(row.status, run.result.status) << run.result.err;
        EXPECT_NE(std::string::npos, run.result.err.find(row.said)) << run.result.err;
        const std::vector<Bytes> frames = card->framesReceived();
        if (!row.frames.empty()) {
            EXPECT_EQ(row.frames, frames);
        }
        // Which protocol spoke: text frames start with "~", Modbus ones with station 1.
        const bool textOnly = std::string(row.args[1]) == "text";
        const bool modbusOnly = std::string(row.args[1]) == "modbus";
        for (const Bytes& frame : frames) {
            EXPECT_FALSE(textOnly && frame[0] != '~') << HexString(frame);
            EXPECT_FALSE(modbusOnly && frame[0] == '~') << HexString(frame);
        }
        if (row.status == ExitBadInput) {
            EXPECT_TRUE(frames.empty());
            EXPECT_EQ(before, card->block());
        }
    }
}

// scan names the protocol that answered, the value --protocol takes, and
// with a choice tries and reports only that one.
TEST(CliTiming, ScanSaysWhichProtocolAnswered)
{
    const auto both = StartCard(Card::Both);
    const auto modbusOnly = StartCard(Card::ModbusOnly);
    const auto silent = StartCard(Card::Silent);
    const struct {
        std::vector<std::string> args;
        const CardSimulator* card;
        std::string line;  // after "PORT: "
        nlohmann::json protocol;
    } rows[] = {
        {{"scan"}, both.get(), "text protocol at 2400 baud: ", "text"},
        {{"scan"}, modbusOnly.get(), "Modbus RTU at 9600 baud: ", "modbus"},
        {{"--protocol", "modbus", "scan"}, both.get(), "Modbus RTU at 9600 baud: ", "modbus"},
        {{"--protocol", "text", "scan"}, silent.get(), "no card answered (text protocol at 2400 baud)", nullptr},
        {{"--protocol", "modbus", "scan"}, silent.get(), "no card answered (Modbus RTU at 9600 baud)", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        std::vector<std::string> args = row.args;
        const TimedRun text = RunCli(*row.card, args);
        EXPECT_EQ(0u, text.result.out.find(row.card->slavePath() + ": " + row.line)) << text.result.out;
        args.push_back("--json");
        const TimedRun json = RunCli(*row.card, args);
        const auto document = nlohmann::json::parse(json.result.out);
        EXPECT_EQ(row.protocol, document[row.card->slavePath()]["protocol"]);
    }
}

// A card whose replies go on with 5 bytes 30 ms after those the checks read
// (an echo of its values, or an adapter's latency timer holding the rest):
// the tail is drained before the next request, never read as part of the
// next reply, by default and with --paced, within a process and by the next
// one's first exchange. Each command three times in a row.
TEST(CliTiming, AReplysLateTailIsNeverReadAsTheNextReply)
{
    auto card = StartCard(Card::Both);
    card->setFaults({Fault::LateTail});
    TempFiles temps;
    const std::string file = temps.write(SettingsFile);
    const std::vector<std::string> cases[] = {
        {"set-times", "--signal", "3", "--delay", "30"},
        {"--paced", "set-times", "--signal", "4", "--delay", "40"},
        {"update", file},
        {"defaults"},
        {"poll"},
    };
    for (const auto& args : cases) {
        for (int round = 0; round < 3; ++round) {
            const TimedRun run = RunCli(*card, args);
            EXPECT_EQ(ExitSuccess, run.result.status) << args[0] << " " << args[1] << ", round " << round << "\n"
                                                      << run.result.err;
        }
    }
    // What the load left of the case: a tail the card thread woke too late for is not sent.
    std::printf("late tails sent %ld, dropped %ld\n", card->tailsSent(), card->tailsDropped());
}
