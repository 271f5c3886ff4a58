// What relaycard-cli says about a card that answers badly: both attempts of
// --protocol auto when the text reply failed its checks (exit 5, the card did
// answer), and the adapter's echo named with what to check. By default and
// with --paced alike.
#include <gtest/gtest.h>

#include <memory>

#include "card_simulator.h"
#include "exit_codes.h"
#include "run_process.h"
#include "temp_files.h"

namespace {

// Builds and starts a fresh simulated card with the given faults; passing false for modbus leaves
// it without that protocol, so a second attempt over Modbus gets no answer. A failed start is
// recorded with EXPECT_TRUE, since gtest's ASSERT macros cannot be used in a function that returns
// a value, and the caller's test runs on.
std::unique_ptr<CardSimulator> StartCard(std::set<Fault> faults, bool modbus = true)
{
    SimulatorOptions options;  // paced at the line's rate
    options.faults = std::move(faults);
    options.modbus = modbus;
    auto card = std::make_unique<CardSimulator>(options);
    EXPECT_TRUE(card->start());
    return card;
}

const char* const SettingsFile = R"({"relay1": {"source": 4, "contact": 1}, "relay2": {"source": 1, "contact": 0},
 "relay3": {"source": 2, "contact": 0}, "input_usage": 1, "input_signal_time": 5, "shutdown_delay": 120,
 "summary_alarm": {"ACFAIL": true, "BATTLOW": true, "ONBYPASS": true, "OVERLOAD": true, "OVERHEAT": true,
  "OUTPUTOFF": true, "UPSSHUTDOWN": true, "CHARGERFAIL": true, "BYPASSFAIL": true, "FANFAIL": true,
  "FUSEFAIL": true, "INVERTERBAD": true, "REPLACEBATT": true, "UPSDISCONNECT": true, "DISCHARGING": true,
  "MANUALBYPASS": true, "TESTFAIL": true, "GENERALFAIL": false},
 "summary_alarm_hidden": {"SUMMARY": false, "BOOST": true, "BUCK": false, "4": false, "5": false, "6": false,
  "7": false, "8": false, "9": false, "10": false, "11": false, "12": false, "13": false, "14": false}})";

// The two literals join into one string that is searched for in the output, so it must match the
// tool's wording to the letter, including the space before the parenthesis.
const char* const EchoLine =
    "the reply began with the request's own bytes: the serial adapter echoes what it sends "
    "(check the adapter's echo setting; a half-duplex RS-485 adapter must not echo)";

}  // namespace

TEST(CliHostileCard, BothAttemptsAndTheAdaptersEchoAreSaid)
{
    TempFiles temps;
    const std::string file = temps.write(SettingsFile);
    // The first three rows switch Modbus off, so that the report has to name two different
    // outcomes. Their expected text ends in a newline, which pins the end of the message: anything
    // added after "no reply" on that line fails the row.
    const struct {
        const char* name;
        std::set<Fault> faults;
        bool modbus;
        std::vector<std::string> args;
        int status;
        const char* says;     // on stderr, or on stdout for scan
        bool onStdout;
    } rows[] = {
        {"poll, text reply fails, Modbus silent", {Fault::BadChecksum}, false, {"poll"}, ExitRejected,
         "text protocol: checksum error; Modbus RTU: no reply\n", false},
        {"update, text refused, Modbus silent", {Fault::RejectSets}, false, {"update", file}, ExitRejected,
         "text protocol: rejected; Modbus RTU: no reply\n", false},
        {"scan, text reply fails, Modbus silent", {Fault::BadChecksum}, false, {"scan"}, ExitRejected,
         "a reply came but did not pass its checks: text protocol: checksum error; Modbus RTU: no reply\n", true},
        {"update through an echoing adapter, no card", {Fault::EchoOnly}, true, {"update", file}, ExitRejected,
         EchoLine, false},
        {"poll through an echoing adapter, no card", {Fault::EchoOnly}, true, {"poll"}, ExitRejected, EchoLine,
         false},
        {"scan through an echoing adapter, no card", {Fault::EchoOnly}, true, {"scan"}, ExitRejected, EchoLine, true},
        // The toggle that lets the port go after the command must not hide what the command met.
        {"defaults through an echoing adapter, no card", {Fault::EchoOnly}, true, {"defaults"}, ExitRejected,
         EchoLine, false},
        {"set-times through an echoing adapter, no card", {Fault::EchoOnly}, true,
         {"set-times", "--signal", "3", "--delay", "30"}, ExitRejected, EchoLine, false},
    };
    for (const auto& row : rows) {
        // Each row runs twice, each time on its own card, so nothing the first run did to a card
        // can affect the second.
        for (bool paced : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (paced ? ", --paced" : ", default timing"));
            const auto card = StartCard(row.faults, row.modbus);
            // Options go before the command and its arguments: the paced update row becomes
            // --port, the path, --paced, update, file.
            std::vector<std::string> args = {RELAYCARD_CLI, "--port", card->slavePath()};
            if (paced)
                args.push_back("--paced");
            args.insert(args.end(), row.args.begin(), row.args.end());
            const ProcessResult result = RunProcess(args);
            EXPECT_EQ(row.status, result.status) << result.err;
            // Only the scan rows look at stdout; the other commands report their outcome on
            // stderr.
            const std::string& said = row.onStdout ? result.out : result.err;
            EXPECT_NE(std::string::npos, said.find(row.says)) << said;
            // A failed exchange must not also claim success. This looks at stderr in every row,
            // because that is where lines such as "ok: UPDATE SUCCESS" are written.
            EXPECT_EQ(std::string::npos, result.err.find("SUCCESS")) << result.err;
        }
    }
}
