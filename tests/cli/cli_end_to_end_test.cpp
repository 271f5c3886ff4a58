// relaycard-cli run as a program against the card simulator on a pty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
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
         "--delay: ''0x10'' is not a valid integer value"},
        {"unknown command", {}, {"reboot"}, ExitBadInput, "reboot"},
    };
    for (const FailureCase& c : cases) {
        const ProcessResult r = runOnCard(c.args);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << c.name << ": " << c.said << "\nin\n" << r.err;
        EXPECT_EQ("", r.out) << c.name;
    }
    EXPECT_TRUE(sim_->framesReceived().empty()) << "bad input reached the card";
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
    EXPECT_EQ("[Error] Relay Card No data Return! (" + device + ")\ndevice disconnected: " + device + "\n", r.err);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(sim_->hungUp());
}

TEST_F(CliAgainstCard, PortThatCannotBeOpenedIsNamed)
{
    TRIComm holder;  // another program holding the port
    ASSERT_TRUE(holder.OpenDevice(sim_->slavePath(), 2400));
    const ProcessResult busy = runOnCard({"set-times", "--signal", "1", "--delay", "0"});
    EXPECT_EQ(ExitOpenFailed, busy.status);
    EXPECT_EQ("Open COM Port Failed!\n" + sim_->slavePath() + " is busy: another program holds it open\n", busy.err);
    holder.Close();

    const ProcessResult missing = run({"--port", "/dev/relaycard-no-such-tty", "poll"});
    EXPECT_EQ(ExitOpenFailed, missing.status);
    EXPECT_EQ("Open COM Port Failed!\nno such device: /dev/relaycard-no-such-tty\n", missing.err);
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
