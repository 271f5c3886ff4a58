// relaycard-cli run as a program against the card simulator on a pty.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "card_simulator.h"
#include "exit_codes.h"
#include "card_record.h"
#include "run_process.h"
#include "temp_files.h"
#include "settings_document.h"
#include "tricomm.h"

namespace {

// Relay 1 "4:Overload" closed, relay 2 "6:Battery Low + On Bypass", relay 3
// "8:Output Off" closed, time 5, delay 1234, "Test for 10 seconds", and
// summary words 0x8123 / 0x3C13 with hidden bits set in both.
const Bytes CardBlock = {0x84, 0x06, 0x88, 0x03, 0x01, 5, 0x04, 0xD2, 1, 0x00, 0x81, 0x23, 0x3C, 0x13};

class CliAgainstCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimulatorOptions options;
        options.pace = false;
        sim_ = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(sim_->start());
        sim_->setBlock(CardBlock);
    }

    ProcessResult run(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        args.insert(args.begin(), RELAYCARD_CLI);
        return RunProcess(args, env);
    }
    ProcessResult runOnCard(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", sim_->slavePath()});
        return run(args);
    }

    std::string writeTemp(const std::string& text)
    {
        const std::string path = temps_.write(text);
        EXPECT_FALSE(path.empty());
        return path;
    }

    std::unique_ptr<CardSimulator> sim_;
    TempFiles temps_;
};

TEST_F(CliAgainstCard, PollPrintsEverySettingByItsItemText)
{
    const ProcessResult r = runOnCard({"poll"});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_EQ("ok: POLLING SUCCESS\n", r.err);
    for (const char* line : {
             "RELAY1:                 4:Overload                              Normal Close\n",
             "RELAY2:                 6:Battery Low + On Bypass               Normal Open\n",
             "RELAY3:                 8:Output Off                            Normal Close\n",
             "RELAY4:                 3:On Bypass                             Normal Open  (not read by a poll",
             "Input Signal Used as:   Test for 10 seconds\n",
             "Input Signal Confirm:   5 Seconds\n",
             "Delay Before shutdown:  1234 Seconds\n",
             "Summary alarm list:     SummaryMask0 0x8123, SummaryMask1 0x3C13\n",
             "  [x] SUMMARY         SummaryMask0 bit 0, hidden\n",
             "  [ ] BATTLOW         SummaryMask0 bit 2\n",
             "  [x] DISCHARGING     SummaryMask0 bit 15\n",
             "  [x] BUCK            SummaryMask1 bit 1, hidden\n",
             "  [x] 13              SummaryMask1 bit 13, hidden\n",
             "  [ ] GENERALFAIL     SummaryMask1 bit 15\n",
         }) {
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\nin\n" << r.out;
    }
    // The text protocol answered: no Modbus attempt.
    ASSERT_EQ(1u, sim_->framesReceived().size());
    EXPECT_EQ(BytesOf("~00P003ALL"), sim_->framesReceived()[0]);
}

// poll --json, an edit, update: the card gets the edit and keeps its hidden
// summary bits. The poll runs with --trace, which must leave stdout alone.
TEST_F(CliAgainstCard, PollEditUpdateRoundTripKeepsHiddenBits)
{
    const ProcessResult polled = runOnCard({"--trace", "poll", "--json"});
    ASSERT_EQ(ExitSuccess, polled.status) << polled.err;
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(polled.out);
    EXPECT_EQ("4:Overload", document["relay1"]["source"]);
    EXPECT_EQ(true, document["summary_alarm_hidden"]["BOOST"]);

    // --trace: every stderr line is a stamped open, a stamped frame or the
    // outcome. A pty has no modem lines to read back, and says so.
    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d{3} ((TX|RX|DRAIN)( [0-9A-F]{2})+|OPEN .+))");
    std::istringstream lines(polled.err);
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);) {
        if (line == "ok: POLLING SUCCESS")
            continue;
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        frames.push_back(line.substr(13));
    }
    ASSERT_EQ(3u, frames.size()) << polled.err;
    EXPECT_EQ("OPEN " + sim_->slavePath() + " 2400 baud, modem lines not reported by the device", frames[0]);
    EXPECT_EQ("TX 7E 30 30 50 30 30 33 41 4C 4C", frames[1]);
    EXPECT_EQ(0u, frames[2].rfind("RX 7E ", 0)) << frames[2];

    document["relay2"]["source"] = "5:Over Temperature";
    document["relay3"]["contact"] = "Normal Open";
    document["shutdown_delay"] = 600;
    document["summary_alarm"]["BATTLOW"] = true;
    sim_->clearFrames();
    const ProcessResult updated = runOnCard({"update", writeTemp(document.dump(2))});
    ASSERT_EQ(ExitSuccess, updated.status) << updated.err;
    EXPECT_EQ("ok: UPDATE SUCCESS\n", updated.err);
    Bytes expected = CardBlock;
    expected[1] = 0x05;
    expected[2] = 0x08;
    expected[6] = 0x02;  // 600
    expected[7] = 0x58;
    expected[11] |= 0x04;  // BATTLOW
    EXPECT_EQ(HexString(expected), HexString(sim_->block()));
}

TEST_F(CliAgainstCard, DefaultsThroughAComNumberOverride)
{
    const ProcessResult r = run({"--port", "COM3", "defaults"}, {{"RELAYCARD_COM3", sim_->slavePath()}});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_EQ("ok: SET DEFAULT PASS\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(HexString(CardSimulator::DefaultBlock()), HexString(sim_->block()));
}

// Leading zeros are decimal, as in the window's edits.
TEST_F(CliAgainstCard, SetTimesSendsBothTimes)
{
    const ProcessResult r = runOnCard({"set-times", "--signal", "07", "--delay", "04321"});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_EQ("ok: SET Input Signal Time PASS\nok: SET Shutdown Delay Time PASS\n", r.err);
    ASSERT_EQ(2u, sim_->framesReceived().size());
    EXPECT_EQ(BytesOf("~00S005IST77"), sim_->framesReceived()[0]);
    EXPECT_EQ(7, sim_->block()[5]);
    EXPECT_EQ(4321, sim_->block()[6] * 256 + sim_->block()[7]);
}

struct FailureCase {
    const char* name;
    std::set<Fault> faults;
    std::vector<std::string> args;  // after --port
    int status;
    std::string said;  // on stderr
};

// Each failure: its exit status, the words that name it and the device on
// stderr, nothing on stdout, and the card's settings untouched.
TEST_F(CliAgainstCard, CardFailuresHaveTheirOwnExitStatusAndMessage)
{
    const std::string device = sim_->slavePath();
    const FailureCase cases[] = {
        {"silent card, poll", {Fault::Silent}, {"poll"}, ExitNoReply, "failed: No data Return! (" + device + ")\n"},
        {"silent card, defaults", {Fault::Silent}, {"defaults"}, ExitNoReply,
         "[Error] Relay Card No data Return! (" + device + ")\n"},
        {"refused set", {Fault::RejectSets}, {"defaults"}, ExitRejected,
         "failed: SET DEFAULT FAIL (" + device + ")\n"},
        // The delay (the one the card holds) taken after it does not hide the refusal.
        {"signal time refused alone", {Fault::RejectSignalTime}, {"set-times", "--signal", "3", "--delay", "1234"},
         ExitRejected, "failed: SET Input Signal Time FAIL (" + device + ")\n"},
        {"bad replies", {Fault::BadChecksum, Fault::ModbusBadCrc}, {"poll"}, ExitRejected,
         "failed: POLLING checksum error FAIL (" + device + ")\n"},
        // The window shows nothing for another station's reply; the tool must say something.
        {"another station", {Fault::BadHeader, Fault::ModbusWrongStation}, {"poll"}, ExitRejected,
         "failed: a reply came but did not pass its checks (another station answered?) (" + device + ")\n"},
    };
    for (const FailureCase& c : cases) {
        sim_->setFaults(c.faults);
        const ProcessResult r = runOnCard(c.args);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        EXPECT_EQ("", r.out) << c.name;
    }
    EXPECT_EQ(HexString(CardBlock), HexString(sim_->block()));
}

TEST_F(CliAgainstCard, BadInputIsRefusedBeforeTheCardIsTouched)
{
    SettingsJson document = SettingsToJson(CardRecord());
    document["input_signal_time"] = 10;
    const std::string outOfRange = writeTemp(document.dump());
    const FailureCase cases[] = {
        {"time out of range in JSON", {}, {"update", outOfRange}, ExitBadInput,
         "input_signal_time: 10 is out of range"},
        {"unreadable JSON file", {}, {"update", "/nonexistent/settings.json"}, ExitBadInput, "cannot read"},
        {"time out of range", {}, {"set-times", "--signal", "0", "--delay", "5"}, ExitBadInput,
         "--signal: 0 is out of range 1..9"},
        {"delay no number", {}, {"set-times", "--signal", "1", "--delay", "0x10"}, ExitBadInput,
         "--delay: '0x10' is not a whole number 0..9999"},
        {"unknown command", {}, {"reboot"}, ExitBadInput, "reboot"},
        // TLS files and no TLS port: the session would run in the clear.
        {"TLS files on a serial port", {}, {"--tls-ca", "/nonexistent/ca.pem", "poll"}, ExitBadInput,
         "--tls-ca: no port is a TLS port, so it would go unused and the session would run in the clear; name "
         "the device server's TLS port as rfc2217+tls://HOST:PORT or tcp+tls://HOST:PORT"},
        {"TLS files on a plain device server", {}, {"--port", "rfc2217://127.0.0.1:9", "--tls-cert",
         "/nonexistent/client.pem", "update", writeTemp(SettingsToJson(CardRecord()).dump())}, ExitBadInput,
         "--tls-cert: no port is a TLS port"},
    };
    for (const FailureCase& c : cases) {
        const ProcessResult r = runOnCard(c.args);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        EXPECT_EQ("", r.out) << c.name;
    }
    EXPECT_TRUE(sim_->framesReceived().empty()) << "bad input reached the card";
}

// Settings files that would crash, hang or flood a reader: each refused in a
// line or two that names what is wrong, quickly, with nothing sent.
TEST_F(CliAgainstCard, HostileSettingsFilesAreRefusedBeforeTheCardIsTouched)
{
    SettingsJson longValue = SettingsToJson(CardRecord());
    longValue["input_usage"] = std::string(50000, 'x');
    const std::string good = SettingsToJson(CardRecord()).dump();
    const struct {
        const char* name;
        std::string file;
        std::string said;  // on stderr, after "FILE: "
    } cases[] = {
        {"100000 nested brackets", writeTemp(std::string(100000, '[') + std::string(100000, ']')),
         "(document): larger than 64 KiB"},
        {"30000 nested brackets", writeTemp(std::string(30000, '[') + std::string(30000, ']')),
         "(document): nested deeper"},
        {"a key twice", writeTemp("{\"shutdown_delay\": 1, " + good.substr(1)), "shutdown_delay: given twice"},
        {"NUL and garbage after the document", writeTemp(good + std::string("\0\x01garbage{", 10)),
         "(document): a NUL byte at byte"},
        {"endless zeros", "/dev/zero", "not a regular file (a FIFO or a device)"},
        {"a directory", temps_.folder().path(), "is a directory"},
        {"a long value", writeTemp(longValue.dump()), "input_usage: \"xxx"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = runOnCard({"update", c.file});
        EXPECT_EQ(ExitBadInput, r.status) << c.name << "\n" << r.err.substr(0, 300);
        EXPECT_EQ(0u, r.err.find(c.file + ": " + c.said)) << c.name << ": " << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 300u) << c.name;
        EXPECT_EQ("", r.out) << c.name;
    }
    EXPECT_TRUE(sim_->framesReceived().empty()) << "a refused file reached the card";
}

// What a new user meets: each message names the cause and where to mend it,
// not the library or option that happened to notice.
TEST_F(CliAgainstCard, MessagesPointAtTheCauseAndTheMend)
{
    const std::string device = sim_->slavePath();
    SettingsJson misspelt = SettingsToJson(CardRecord());
    misspelt["shutdown_dealy"] = misspelt["shutdown_delay"];
    misspelt.erase("shutdown_delay");
    const std::string misspeltFile = writeTemp(misspelt.dump(2));
    const std::string brokenFile = writeTemp("{\n  \"relay1\": }\n");
    const std::string goodFile = writeTemp(SettingsToJson(CardRecord()).dump(2));
    const std::string portsFile = writeTemp("# the cards\n" + device + "\n\nCOM0\n");
    const std::string missing = "/dev/relaycard-no-such-tty";
    const struct {
        const char* name;
        std::set<Fault> faults;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string said;     // on stderr
        std::string notSaid;  // nowhere on stderr
    } cases[] = {
        {"misspelt command after --port", {}, {"--port", device, "polll"}, {}, ExitBadInput,
         "polll: no such command; the command is one of poll, update", "--port"},
        {"--json before the command", {}, {"--port", device, "--json", "poll"}, {}, ExitSuccess,
         "ok: POLLING SUCCESS", "--json"},
        {"--json for a command without JSON", {}, {"--port", device, "--json", "defaults"}, {}, ExitBadInput,
         "--json: defaults prints no JSON", "ok:"},
        {"a time with a unit", {}, {"--port", device, "set-times", "--signal", "3s", "--delay", "1"}, {},
         ExitBadInput, "--signal: '3s' is not a whole number 1..9", "''"},
        {"broken JSON", {}, {"--port", device, "update", brokenFile}, {}, ExitBadInput,
         brokenFile + ": (document): not valid JSON: line 2, column 13: syntax error", "json.exception"},
        {"a directory for a file", {}, {"--port", device, "update", "/tmp"}, {}, ExitBadInput,
         "/tmp: is a directory", "end of input"},
        {"bad line of a ports file", {}, {"--ports-from", portsFile, "poll"}, {}, ExitBadInput,
         "--ports-from: " + portsFile + ":4: expected COM1..COM256", "--port:"},
        {"no --port, no reply", {Fault::Silent}, {"poll"}, {{"RELAYCARD_COM1", device}}, ExitNoReply,
         "no --port given, so COM1 was used, which is " + device + " (RELAYCARD_COM1); name the card's port "
         "with --port",
         "ok:"},
        {"no --port, no such device", {}, {"poll"}, {{"RELAYCARD_COM1", missing}}, ExitOpenFailed,
         "no such device: " + missing + " (set by RELAYCARD_COM1 for COM1)\nno --port given, so COM1 was used",
         "ok:"},
        {"a COM number's variable names no device", {}, {"--port", "COM1", "poll"}, {{"RELAYCARD_COM1", "foo"}},
         ExitOpenFailed, "no such device: foo (set by RELAYCARD_COM1 for COM1)\n", "no --port given"},
        {"misspelt key", {}, {"--port", device, "update", misspeltFile}, {}, ExitBadInput,
         misspeltFile + ": shutdown_dealy: unknown key; did you mean shutdown_delay?", "missing"},
        {"garbled write acknowledgement", {Fault::ModbusWrongEcho}, {"--port", device, "--protocol", "modbus",
         "update", goodFile}, {}, ExitRejected,
         "Return data over range FAIL (" + device + ")\nthe card answered the write, but not with its "
         "acknowledgement: it may have taken the settings; check them with poll, or write with update --verify",
         "ok:"},
        {"RELAYCARD_TLS_KEY and no TLS port", {}, {"--port", device, "poll"},
         {{"RELAYCARD_TLS_KEY", "/nonexistent/client.key"}}, ExitBadInput, "RELAYCARD_TLS_KEY: no port is a TLS port",
         "ok:"},
        {"standard input named as such", {}, {"--port", device, "apply", "-"}, {}, ExitBadInput,
         "(standard input): (document): not valid JSON", "-:"},
        {"no reply to a read is no lost write", {Fault::Silent}, {"--port", device, "poll"}, {}, ExitNoReply,
         "No data Return!", "write was sent"},
    };
    for (const auto& c : cases) {
        sim_->setFaults(c.faults);
        const ProcessResult r = run(c.args, c.env);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        EXPECT_EQ(std::string::npos, r.err.find(c.notSaid)) << c.name << ": " << c.notSaid << "\nin\n" << r.err;
    }
    sim_->setFaults({});
    const ProcessResult json = runOnCard({"--json", "poll"});
    ASSERT_EQ(ExitSuccess, json.status) << json.err;
    EXPECT_EQ("4:Overload", nlohmann::ordered_json::parse(json.out)["relay1"]["source"]);
}

// A card silent on writes alone: the writes went out and it took them, so
// the tool must not leave "No data Return!" as the last word.
TEST_F(CliAgainstCard, LostAcknowledgementSaysTheCardMayHaveTakenTheWrite)
{
    const std::string device = sim_->slavePath();
    const Bytes defaults = CardSimulator::DefaultBlock();
    Bytes times = CardBlock;
    times[5] = 3;
    const struct {
        const char* name;
        std::vector<std::string> args;  // after --port
        std::string said;               // on stderr, after "No data Return!"
        Bytes taken;                    // the card's block after it
    } cases[] = {
        {"update", {"update", writeTemp(SettingsToJson(CardRecord()).dump(2))},
         "the card may have taken the settings; check them with poll, or write with update --verify", defaults},
        {"defaults", {"defaults"}, "the card may have restored its defaults; check them with poll", defaults},
        {"set-times", {"set-times", "--signal", "3", "--delay", "30"},
         "the card may have taken the time; check the times with poll", times},
    };
    sim_->setFaults({Fault::LostAck});
    for (const auto& c : cases) {
        sim_->setBlock(CardBlock);
        const ProcessResult r = runOnCard(c.args);
        EXPECT_EQ(ExitNoReply, r.status) << c.name << "\n" << r.err;
        const std::string said = "No data Return! (" + device + ")\nno acknowledgement came, but the write was sent: " + c.said + "\n";
        EXPECT_NE(std::string::npos, r.err.find(said)) << c.name << ": " << said << "\nin\n" << r.err;
        EXPECT_EQ(HexString(c.taken), HexString(sim_->block())) << c.name;
    }
}

// An interrupt says which writes had gone to the card before it, and ends
// with the status of a process ended by that signal. The signal comes while
// the tool waits for the silent card's reply to its first request.
TEST_F(CliAgainstCard, InterruptSaysWhichWritesWereSent)
{
    const std::string goodFile = writeTemp(SettingsToJson(CardRecord()).dump(2));
    const struct {
        const char* name;
        int signal;
        std::vector<std::string> args;
        int status;
        std::string said;  // on stderr
    } cases[] = {
        {"SIGINT after the write", SIGINT, {"update", goodFile}, 130,
         "relaycard-cli: interrupted by SIGINT; sent before it: the text write of all settings"},
        {"SIGTERM after a read", SIGTERM, {"poll"}, 143,
         "relaycard-cli: interrupted by SIGTERM; no write had been sent to a card, so its settings are as they "
         "were\n"},
    };
    sim_->setFaults({Fault::Silent});
    for (const auto& c : cases) {
        sim_->clearFrames();
        std::thread signaller;
        std::vector<std::string> args = {RELAYCARD_CLI, "--paced", "--port", sim_->slavePath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(args, {}, 60, [&](int pid) {
            signaller = std::thread([this, pid, signal = c.signal] {
                while (sim_->framesReceived().empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kill(pid, signal);
            });
        });
        signaller.join();
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
    }
}

// Output that never reached stdout is no success: each command whose stdout
// is /dev/full says so and exits with the internal-error status.
TEST_F(CliAgainstCard, OutputThatCannotBeWrittenIsAFailure)
{
    const std::string sameFile = writeTemp(runOnCard({"--json", "poll"}).out);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"poll --json", {"--port", sim_->slavePath(), "--json", "poll"}, ExitInternal},
        {"poll", {"--port", sim_->slavePath(), "poll"}, ExitInternal},
        {"diff, same", {"--port", sim_->slavePath(), "--json", "diff", sameFile}, ExitDiffInternal},
        {"several ports", {"--port", sim_->slavePath(), "--port", "/dev/relaycard-none", "poll"}, ExitOpenFailed},
        {"--version", {"--version"}, ExitInternal},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", RELAYCARD_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("relaycard-cli: the output could not be written to stdout: No space left on device\n"))
            << c.name << "\n" << r.err;
    }
}

// The permission hint names the device's own group: 'dialout' is Debian's,
// and the wrong advice for a device of another group.
TEST_F(CliAgainstCard, PermissionHintNamesTheDevicesGroup)
{
    const std::string device = sim_->slavePath();
    struct stat before {};
    ASSERT_EQ(0, stat(device.c_str(), &before));
    // Root opens anything: the tool then runs as nobody, on a device of the
    // tty group (or, for a user, of the user's own group, closed to its owner).
    std::vector<std::string> prefix;
    gid_t group = getegid();
    if (geteuid() == 0) {
        const struct group* tty = getgrnam("tty");
        group = tty ? tty->gr_gid : 5;
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root without setpriv (util-linux) to drop to another user";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_EQ(0, chown(device.c_str(), static_cast<uid_t>(-1), group));
    const struct group* entry = getgrgid(group);
    const std::string name = entry ? entry->gr_name : std::to_string(group);
    const struct {
        mode_t mode;
        std::string hint;
    } cases[] = {
        {0060,
         "permission denied on " + device + ": add your user to the '" + name + "' group (then log in again)"},
        {0000, "permission denied on " + device + ": its group '" + name +
                   "' may not open it either (mode 0000): ask an administrator for access"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, chmod(device.c_str(), c.mode));
        std::vector<std::string> args = prefix;
        args.insert(args.end(), {RELAYCARD_CLI, "--port", device, "poll"});
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(ExitOpenFailed, r.status) << r.err;
        EXPECT_EQ("Open COM Port Failed!\n" + c.hint + "\n", r.err);
    }
    chmod(device.c_str(), before.st_mode & 07777);
    chown(device.c_str(), static_cast<uid_t>(-1), before.st_gid);
    EXPECT_TRUE(sim_->framesReceived().empty());
}

// A COM number names its device too: COM1 is a real UART on most PCs and may
// be the silent one.
TEST_F(CliAgainstCard, NoReplyNamesTheDeviceOfAComNumber)
{
    sim_->setFaults({Fault::Silent});
    const ProcessResult r = run({"--port", "COM7", "poll"}, {{"RELAYCARD_COM7", sim_->slavePath()}});
    EXPECT_EQ(ExitNoReply, r.status);
    EXPECT_EQ("failed: No data Return! (" + sim_->slavePath() + ")\n", r.err);
}

// The card's end of the line goes away while the port is held (an adapter
// pulled out mid-command): the command reports no reply and says why.
TEST_F(CliAgainstCard, DeviceThatGoesAwayIsReportedAsDisconnected)
{
    sim_->setFaults({Fault::CloseMidExchange});
    const std::string device = sim_->slavePath();
    const ProcessResult r = runOnCard({"defaults"});
    EXPECT_EQ(ExitNoReply, r.status);
    // The request had gone out before the hang-up: the card may have taken it.
    EXPECT_EQ("[Error] Relay Card No data Return! (" + device + ")\ndevice disconnected: " + device +
                  "\nno acknowledgement came, but the write was sent: the card may have restored its defaults; "
                  "check them with poll\n",
              r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(sim_->hungUp());
}

TEST_F(CliAgainstCard, PortThatCannotBeOpenedIsNamed)
{
    TRIComm holder;  // another program holding the port
    ASSERT_TRUE(holder.Open(PortAddress::Device(sim_->slavePath()), 2400));
    const ProcessResult busy = runOnCard({"set-times", "--signal", "1", "--delay", "0"});
    EXPECT_EQ(ExitOpenFailed, busy.status);
    EXPECT_EQ("Open COM Port Failed!\n" + sim_->slavePath() + " is busy: another program holds it open\n", busy.err);
    holder.Close();

    const ProcessResult missing = run({"--port", "/dev/relaycard-no-such-tty", "poll"});
    EXPECT_EQ(ExitOpenFailed, missing.status);
    EXPECT_EQ("Open COM Port Failed!\nno such device: /dev/relaycard-no-such-tty\n", missing.err);
    const ProcessResult escaped = run({"--port", "/dev/relaycard-\x1b[2J\xC2\x9B", "poll"});
    EXPECT_EQ("Open COM Port Failed!\nno such device: /dev/relaycard-\\e[2J\\u{009B}\n", escaped.err);
    EXPECT_TRUE(sim_->framesReceived().empty());
}

// A port name that names no port is refused with its reason before any
// port is opened, wherever it stands among the ports and whatever the command.
TEST_F(CliAgainstCard, PortNamesThatNameNoPortAreRefusedBeforeAnyOpen)
{
    const std::string noSuchPort = "--port: expected COM1..COM256, a device path, a device name (ttyUSB0), "
                                   "rfc2217://HOST:PORT, tcp://HOST:PORT, rfc2217+tls://HOST:PORT or "
                                   "tcp+tls://HOST:PORT, got ";
    const std::string helpHint = "\nRun with --help for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--port", "COM0", "poll"}, noSuchPort + "COM0" + helpHint},
        {{"--port", "COM257", "defaults"}, noSuchPort + "COM257" + helpHint},
        {{"--port", "", "poll"}, noSuchPort + helpHint},
        {{"--port", sim_->slavePath(), "--port", "COM0", "poll"}, noSuchPort + "COM0" + helpHint},
        {{"--port", "tcp://host:x", "scan"}, "--port: port 'x' is not a number from 1 to 65535, got tcp://host:x" +
                                                 helpHint},
        // What reaches the terminal is escaped: no sequence of the name's runs there.
        {{"--port", "tty\x1b]0;owned\x07\xE2\x80\xAE", "poll"}, noSuchPort + "tty\\e]0;owned\\x07\\u{202E}" + helpHint},
        // A password is never shown back.
        {{"--port", "rfc2217://admin:s3cret@10.0.0.5:4001", "poll"},
         "--port: a user or password before '@' is no part of a device server's address; expected "
         "rfc2217://HOST:PORT, tcp://HOST:PORT, rfc2217+tls://HOST:PORT or tcp+tls://HOST:PORT, got "
         "rfc2217://admin:***@10.0.0.5:4001" + helpHint},
    };
    for (const Case& c : cases) {
        const ProcessResult refused = run(c.args);
        EXPECT_EQ(ExitBadInput, refused.status) << c.args[1];
        EXPECT_EQ(c.err, refused.err) << c.args[1];
        EXPECT_EQ("", refused.out) << c.args[1];
    }
    EXPECT_TRUE(sim_->framesReceived().empty());
}

TEST_F(CliAgainstCard, DeviceServerPortsAreNamedWithHostAndPort)
{
    // Nothing listens on TCP port 1 of the loopback.
    const ProcessResult refused = run({"--port", "rfc2217://127.0.0.1:1", "poll"});
    EXPECT_EQ(ExitOpenFailed, refused.status);
    EXPECT_EQ(0u, refused.err.find("Open COM Port Failed!\nrfc2217://127.0.0.1:1: connection refused")) << refused.err;

    const ProcessResult malformed = run({"--port", "rfc2217://127.0.0.1", "poll"});
    EXPECT_EQ(ExitBadInput, malformed.status);
    EXPECT_NE(std::string::npos, malformed.err.find("no port after the host")) << malformed.err;
}

}  // namespace
