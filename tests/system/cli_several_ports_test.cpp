// relaycard-cli against several card simulators at once: scan, several-port
// commands, update --verify, diff, ports named twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "card_simulator.h"
#include "exit_codes.h"
#include "own_terminal.h"
#include "run_process.h"
#include "scratch.h"
#include "utmp_file.h"
#include "several_ports.h"
#include "temp_files.h"
#include "results.h"
#include "ser2net_process.h"
#include "pty_master.h"
#include "settings_document.h"
#include "text_frames.h"
#include "tricomm.h"

namespace {

// Relay 1 "4:Overload" closed, time 5, delay 1234, hidden bits in both words.
const Bytes CardBlock = {0x84, 0x06, 0x88, 0x03, 0x01, 5, 0x04, 0xD2, 1, 0x00, 0x81, 0x23, 0x3C, 0x13};

// Each kind becomes two protocol switches and at most one fault in add(). Silent and KeepsOld
// leave both protocols on and differ from Card by their fault alone; the two Modbus kinds switch
// text off, so a command gets an answer from them only through its Modbus attempt.
enum class Kind { Card, TextOnly, ModbusOnly, Silent, KeepsOld, ModbusKeepsOld };

// The tests share one pattern: add() starts simulators, a command runs as a separate process with
// their pty paths as ports, and the result is checked against the printed lines, the exit status
// and what the simulators received or hold. The position in sims_ ties these together: the first
// card added is the first --port and sims_[0] in the expectations.
class SeveralCards : public ::testing::Test {
protected:
    // The reference stays good while more cards are added, because the vector holds pointers and
    // growing it does not move the simulators. It ends with sims_.clear(), which several tests
    // call between cases. A failed start is an EXPECT and not an ASSERT, since ASSERT needs a
    // function that returns void.
    CardSimulator& add(Kind kind)
    {
        SimulatorOptions options;
        options.pace = false;
        // A kind has to be excluded here to lose the text protocol; a new kind added to the enum
        // speaks both protocols until it is named in these two lines.
        options.text = kind != Kind::ModbusOnly && kind != Kind::ModbusKeepsOld;
        options.modbus = kind != Kind::TextOnly;
        if (kind == Kind::Silent)
            options.faults = {Fault::Silent};
        if (kind == Kind::KeepsOld || kind == Kind::ModbusKeepsOld)
            options.faults = {Fault::KeepOldValues};
        sims_.push_back(std::make_unique<CardSimulator>(options));
        EXPECT_TRUE(sims_.back()->start());
        // Every card starts from the same block, so a later comparison with CardBlock shows
        // whether anything was written to it.
        sims_.back()->setBlock(CardBlock);
        return *sims_.back();
    }

    // --port for every simulator, in order, then the arguments.
    ProcessResult runOnAll(std::vector<std::string> args, std::vector<std::string> extraPorts = {})
    {
        std::vector<std::string> all{RELAYCARD_CLI};
        for (const auto& sim : sims_)
            all.insert(all.end(), {"--port", sim->slavePath()});
        for (const auto& port : extraPorts)
            all.insert(all.end(), {"--port", port});
        // The command and its own arguments go last, after the simulators' ports and then the
        // extra ones. Tests that compare the whole output rely on this order: an extra port is
        // expected on the line after the last simulator.
        all.insert(all.end(), args.begin(), args.end());
        return RunProcess(all);
    }

    // The file belongs to temps_, so the path can be handed to several runs within the test. An
    // empty path marks a failed write and is reported here, before a command fails over it with a
    // less telling message.
    std::string writeTemp(const std::string& text)
    {
        const std::string path = temps_.write(text);
        EXPECT_FALSE(path.empty());
        return path;
    }

    // The card as a settings document, as `poll --json` prints it.
    static SettingsJson Document(const Bytes& block)
    {
        // The block goes through the program's own decoding, so a document made from CardBlock
        // compares equal to a card holding it. Only a pointer is passed on, without a length: the
        // caller must hand over a full setting block, 14 bytes as in CardBlock.
        CardRecord record;
        EXPECT_EQ(ResultSuccess, WriteReceivedSettings(record, DecodeSettingBlock(block.data())));
        return SettingsToJson(record);
    }

    // Owns the simulators in the order of their --port arguments. Clearing it ends them and makes
    // references from add() invalid.
    std::vector<std::unique_ptr<CardSimulator>> sims_;
    TempFiles temps_;
};

// Writes are recognised by exclusion: what is neither a 10-byte text poll ('~' first, 'P' at index
// 3) nor an 8-byte Modbus request with function 0x03, read holding registers, counts as a write. A
// frame of an unknown shape therefore fails a read-only test instead of slipping through. The
// sizes are compared first, so a short or empty frame is not indexed past its end.
bool IsWriteFrame(const Bytes& frame)
{
    const bool textPoll = frame.size() == 10 && frame[0] == '~' && frame[3] == 'P';
    const bool modbusRead = frame.size() == 8 && frame[1] == 0x03;
    return !textPoll && !modbusRead;
}

// One scan over six ports that each end differently: an answer by text, by Modbus, by text again,
// no answer, a port held open, and a path without a device. The printed lines are compared as a
// whole, then the frames and blocks on the simulators' side show that only reads went out.
TEST_F(SeveralCards, ScanSaysWhatAnsweredWhereAndNeverWrites)
{
    add(Kind::Card);
    add(Kind::ModbusOnly);
    add(Kind::TextOnly);
    add(Kind::Silent);
    CardSimulator& busy = add(Kind::Card);
    // It must stay open through both scans below; closed earlier, the port would answer as an
    // ordinary card and the busy expectations would fail.
    TRIComm holder;  // another program holds this one
    ASSERT_TRUE(holder.Open(PortAddress::Device(busy.slavePath()), 2400));

    const ProcessResult r = runOnAll({"scan"}, {"/dev/relaycard-no-such-tty"});
    EXPECT_EQ(ExitSuccess, r.status) << r.err;
    // The text follows from CardBlock. In the relay bytes the top bit gives the contact and the
    // rest the source: 0x84 is source 4, Normal Close; 0x06 is source 6, Normal Open; 0x88 is
    // source 8, Normal Close. Bytes 6 and 7, 0x04 0xD2, make 4 * 256 + 210 = 1234 seconds.
    const std::string settings = "RELAY1 4:Overload / Normal Close; RELAY2 6:Battery Low + On Bypass / Normal Open; "
                                 "RELAY3 8:Output Off / Normal Close; input Test for 10 seconds; confirm 5 s; "
                                 "delay 1234 s; summary 0x8123 0x3C13";
    const std::vector<std::string> expected = {
        sims_[0]->slavePath() + ": text protocol at 2400 baud: " + settings,
        sims_[1]->slavePath() + ": Modbus RTU at 9600 baud: " + settings,
        sims_[2]->slavePath() + ": text protocol at 2400 baud: " + settings,
        sims_[3]->slavePath() + ": no card answered (text protocol at 2400 baud, Modbus RTU at 9600 baud)",
        busy.slavePath() + ": busy: another program holds it open",
        "/dev/relaycard-no-such-tty: no such device",
    };
    // Comparing the whole list also fixes the order, that of the ports on the command line, and
    // with the empty stderr below it shows that ports without a card are results of a scan, not
    // error messages.
    EXPECT_EQ(expected, SplitLines(r.out));
    EXPECT_EQ("", r.err);

    // Only the Poll exchanges went out, and no card changed.
    for (const auto& sim : sims_) {
        for (const Bytes& frame : sim->framesReceived())
            EXPECT_FALSE(IsWriteFrame(frame)) << sim->slavePath() << ": " << HexString(frame);
        EXPECT_EQ(HexString(CardBlock), HexString(sim->block()));
    }
    // The holder sent nothing itself, so a frame here would have come from the scan writing to a
    // port in use.
    EXPECT_TRUE(busy.framesReceived().empty());

    // The missing device is not passed this time, so the object has the five simulators as keys.
    // Each carries its own status even though the scan as a whole succeeds when some card answers.
    const ProcessResult json = runOnAll({"scan", "--json"});
    const auto document = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ("text", document[sims_[0]->slavePath()]["protocol"]);
    EXPECT_EQ(9600, document[sims_[1]->slavePath()]["baud"]);
    EXPECT_EQ("4:Overload", document[sims_[1]->slavePath()]["settings"]["relay1"]["source"]);
    EXPECT_EQ(ExitNoReply, document[sims_[3]->slavePath()]["status"]);
    EXPECT_TRUE(document[sims_[3]->slavePath()]["settings"].is_null());
    EXPECT_EQ(ExitOpenFailed, document[busy.slavePath()]["status"]);

    // The port is given up before its simulator goes away. After the clear, `busy` refers to a
    // destroyed object and must not be used.
    holder.Close();
    sims_.clear();
    // With no card found on the ports it was given, scan exits with ExitNoReply, where one
    // answering card among failures was enough for ExitSuccess above.
    const ProcessResult none = RunProcess({RELAYCARD_CLI, "--port", "/dev/relaycard-no-such-tty", "scan"});
    EXPECT_EQ(ExitNoReply, none.status) << "no card anywhere";
}

// scan reads and never writes, whatever carries the line: a pty, and a device
// server (ser2net) over RFC 2217 and over raw TCP. Checked on the frames
// each card received, not on what the tool says it did.
TEST_F(SeveralCards, ScanSendsOnlyReadRequestsOnEveryKindOfPort)
{
    // This card is reached straight through its pty and is sims_[0]. The loop adds sims_[1] behind
    // an RFC 2217 port and sims_[2] behind a raw TCP port, which puts their addresses in urls[0]
    // and urls[1], one index lower than the card.
    add(Kind::Card);
    std::vector<std::unique_ptr<Ser2net>> servers;
    std::vector<std::string> urls;
    for (const bool rfc2217 : {true, false}) {
        CardSimulator& card = add(Kind::Card);
        // The servers are kept in a vector outside the loop because they have to run until the
        // scan is over; a local one would stop at the end of its turn.
        servers.push_back(std::make_unique<Ser2net>());
        ASSERT_EQ("", servers.back()->start(card.slavePath()));
        urls.push_back(rfc2217 ? servers.back()->rfc2217Url() : servers.back()->tcpUrl());
    }
    std::vector<std::string> args{RELAYCARD_CLI, "--port", sims_[0]->slavePath()};
    for (const std::string& url : urls)
        args.insert(args.end(), {"--port", url});
    args.push_back("scan");

    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(ExitSuccess, r.status) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(3u, lines.size()) << r.out << r.err;
    EXPECT_NE(std::string::npos, lines[1].find(urls[0] + ": text protocol at 2400 baud: RELAY1 4:Overload")) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find(urls[1] + ": text protocol at 2400 baud: RELAY1 4:Overload")) << lines[2];
    for (const auto& sim : sims_) {
        const std::vector<Bytes> frames = sim->framesReceived();
        // Without this the loop below would pass for a card that received nothing, and the test
        // would prove nothing about that kind of port.
        EXPECT_FALSE(frames.empty()) << sim->slavePath();
        for (const Bytes& frame : frames)
            EXPECT_FALSE(IsWriteFrame(frame)) << sim->slavePath() << ": " << HexString(frame);
        EXPECT_EQ(HexString(CardBlock), HexString(sim->block()));
    }
}

// A raw TCP port runs at the device server's rate: the Modbus attempt, at
// another, is not made, and the tool says why, whether the port was named
// as a URL or reached through a COM number's variable.
TEST_F(SeveralCards, ModbusIsNotTriedOnAFixedRatePortAndTheToolSaysWhy)
{
    // The card speaks Modbus alone, so the text attempt stays unanswered and the tool would
    // normally go on to Modbus. That makes it visible that the second attempt is left out because
    // of the port.
    CardSimulator& card = add(Kind::ModbusOnly);
    Ser2net server;
    ASSERT_EQ("", server.start(card.slavePath()));
    // Both rows lead to the same server. The second names only COM9 and gives the address through
    // RELAYCARD_COM9, so the rate rule has to act on what the name resolves to, not on the
    // spelling of the argument.
    const struct {
        const char* name;
        std::vector<std::string> port;
        std::vector<std::pair<std::string, std::string>> env;
    } spellings[] = {
        {"the URL", {"--port", server.tcpUrl()}, {}},
        {"COM9 set to it", {"--port", "COM9"}, {{"RELAYCARD_COM9", server.tcpUrl()}}},
    };
    for (const auto& s : spellings) {
        std::vector<std::string> args{RELAYCARD_CLI};
        args.insert(args.end(), s.port.begin(), s.port.end());
        args.push_back("poll");
        const ProcessResult r = RunProcess(args, s.env);
        EXPECT_EQ(ExitNoReply, r.status) << s.name << ": " << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("the Modbus RTU attempt was not made: it needs 9600 baud, and a tcp:// port runs at "
                             "the device server's fixed rate (rfc2217:// sets the rate)"))
            << s.name << ": " << r.err;
    }
    // scan names the one attempt it made.
    const ProcessResult scan = RunProcess({RELAYCARD_CLI, "--port", server.tcpUrl(), "scan"});
    // The closing bracket straight after the text protocol is part of the check: had Modbus been
    // tried, its name and rate would follow there, as they do for the silent card on a pty.
    EXPECT_NE(std::string::npos, scan.out.find("no card answered (text protocol at 2400 baud)\n")) << scan.out;
    for (const Bytes& frame : card.framesReceived())
        EXPECT_NE(0x03, frame.size() > 1 ? frame[1] : 0) << "a Modbus read reached the card: " << HexString(frame);

    // A text reply that fails its checks is said as on a serial port, before why Modbus was not tried.
    CardSimulator& wrong = add(Kind::TextOnly);
    // The fault is set on a simulator that is already running, before the server and the command
    // reach it. A reply with a bad header gives ExitRejected, where no reply at all gave
    // ExitNoReply above.
    wrong.setFaults({Fault::BadHeader});
    Ser2net wrongServer;
    ASSERT_EQ("", wrongServer.start(wrong.slavePath()));
    const ProcessResult r = RunProcess({RELAYCARD_CLI, "--port", wrongServer.tcpUrl(), "poll"});
    EXPECT_EQ(ExitRejected, r.status) << r.err;
    const auto failed = r.err.find("failed: a reply came but did not pass its checks (another station answered?)");
    EXPECT_NE(std::string::npos, failed) << r.err;
    EXPECT_LT(failed, r.err.find("the Modbus RTU attempt was not made")) << r.err;

    // The server's own words point at the mend: an RFC 2217 port named tcp://.
    const std::string rfc2217AsTcp = "tcp://127.0.0.1:" + std::to_string(wrongServer.rfc2217Port());
    // The same server is addressed on its RFC 2217 port but with the raw TCP scheme, so its Telnet
    // negotiation arrives where card data is expected. The exact failure status is left open; the
    // hint in the message is what counts.
    const ProcessResult telnet = RunProcess({RELAYCARD_CLI, "--port", rfc2217AsTcp, "--protocol", "text", "poll"});
    EXPECT_NE(ExitSuccess, telnet.status);
    EXPECT_NE(std::string::npos,
              telnet.err.find("the device server sent Telnet negotiation, as an RFC 2217 port does: is it an "
                              "rfc2217:// port?\n"))
        << telnet.err;
}

// Every card gets the file at once; each port says how it went on its own
// lines, and the exit status is the worst of them.
TEST_F(SeveralCards, UpdateRunsOnEveryPortAndExitsWithTheWorst)
{
    add(Kind::Card);
    add(Kind::ModbusOnly);
    add(Kind::Silent);
    SettingsJson document = Document(CardBlock);
    // Two settings change, one number and one hidden alarm bit. The expected block below differs
    // from CardBlock in just the bytes these two occupy, so a write that disturbs another setting
    // is caught as well.
    document["shutdown_delay"] = 600;
    document["summary_alarm_hidden"]["BOOST"] = false;
    const std::string file = writeTemp(document.dump());

    const ProcessResult r = runOnAll({"update", file});
    EXPECT_EQ(ExitNoReply, r.status) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err);
    // Four lines for three ports: one for each card that took the update and two for the silent
    // one, its failure and the note that the write had been sent. All of them go to stderr, which
    // is why stdout is expected empty further down.
    ASSERT_EQ(4u, lines.size()) << r.err;
    EXPECT_EQ(sims_[0]->slavePath() + ": ok: UPDATE SUCCESS", lines[0]);
    EXPECT_EQ(sims_[1]->slavePath() + ": ok: UPDATE SUCCESS", lines[1]);
    EXPECT_EQ(0u, lines[2].rfind(sims_[2]->slavePath() + ": failed: No data Return!", 0)) << lines[2];
    // A silent card may still have taken what was sent.
    EXPECT_EQ(0u, lines[3].rfind(sims_[2]->slavePath() + ": no acknowledgement came, but the write was sent", 0))
        << lines[3];
    EXPECT_EQ("", r.out);
    Bytes written = CardBlock;
    // 600 is 0x0258, high byte first: 0x02 goes to byte 6 and 0x58 to byte 7. In byte 13, 0x13 &
    // 0xFE leaves 0x12, so the second summary word goes from 0x3C13 to 0x3C12 and its other bits
    // stay.
    written[6] = 0x02;  // 600
    written[7] = 0x58;
    written[13] &= 0xFE;  // BOOST, SummaryMask1 bit 0
    EXPECT_EQ(HexString(written), HexString(sims_[0]->block()));
    EXPECT_EQ(HexString(written), HexString(sims_[1]->block()));
    EXPECT_EQ(HexString(CardBlock), HexString(sims_[2]->block()));

    // poll --json: one object keyed by port.
    const ProcessResult polled = runOnAll({"poll", "--json"});
    // One silent card decides the status of the process, while the keyed object still gives the
    // two good cards their settings and their own success status.
    EXPECT_EQ(ExitNoReply, polled.status);
    const auto keyed = nlohmann::ordered_json::parse(polled.out);
    ASSERT_EQ(3u, keyed.size());
    EXPECT_EQ(600, keyed[sims_[0]->slavePath()]["settings"]["shutdown_delay"]);
    EXPECT_EQ(ExitSuccess, keyed[sims_[1]->slavePath()]["status"]);
    EXPECT_EQ(ExitNoReply, keyed[sims_[2]->slavePath()]["status"]);
    EXPECT_EQ(0u, keyed[sims_[2]->slavePath()]["messages"][0].get<std::string>().rfind("failed: No data Return!", 0));
}

// A card that acknowledges and keeps its old values, on either protocol:
// --verify names every setting that did not land, hidden bits included,
// and nothing else.
TEST_F(SeveralCards, VerifyCatchesACardThatKeepsItsOldValues)
{
    // The order matters to the indexes below: the loop over `faulty` takes sims_[0] and sims_[1],
    // the two that keep their old values, and sims_[2] is the good card that must verify.
    add(Kind::KeepsOld);
    add(Kind::ModbusKeepsOld);
    add(Kind::Card);
    SettingsJson document = Document(CardBlock);
    // Each value is JSON text, because it is parsed into the document and also expected word for
    // word in the tool's message. It must differ from what CardBlock holds, or verify would have
    // nothing to report for it. The rows stand in the order in which the tool reports them, and
    // their number, 8, is repeated in the expected last line.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"relay2.source", "\"0: Summary Alarm\""},
        {"relay3.contact", "\"Normal Open\""},
        {"input_usage", "\"Test until battery low\""},
        {"input_signal_time", "9"},
        {"shutdown_delay", "0"},
        {"summary_alarm.BATTLOW", "true"},
        {"summary_alarm_hidden.SUMMARY", "false"},
        {"summary_alarm_hidden.13", "false"},
    };
    for (const auto& [key, value] : changes) {
        // A dotted key is split at its first dot: summary_alarm.BATTLOW becomes
        // document["summary_alarm"]["BATTLOW"], while shutdown_delay has no dot and is looked up
        // directly.
        const auto dot = key.find('.');
        auto& slot = dot == std::string::npos ? document[key] : document[key.substr(0, dot)][key.substr(dot + 1)];
        slot = nlohmann::ordered_json::parse(value);
    }
    const std::string file = writeTemp(document.dump());
    const SettingsJson card = Document(CardBlock);

    const ProcessResult r = runOnAll({"update", "--verify", file});
    // A verify failure on two ports sets the exit status even though the third card verified.
    EXPECT_EQ(ExitVerifyFailed, r.status) << r.err;
    for (int faulty = 0; faulty < 2; ++faulty) {
        const std::string prefix = sims_[static_cast<std::size_t>(faulty)]->slavePath() + ": ";
        std::vector<std::string> expected = {prefix + "ok: UPDATE SUCCESS"};
        // The expected lines are built from the table and the card's old document. For
        // input_signal_time, 9 was sent and byte 5 of the block still holds 5, which gives
        // "verify: input_signal_time: sent 9, the card holds 5".
        for (const auto& [key, value] : changes) {
            const auto dot = key.find('.');
            const auto& held = dot == std::string::npos ? card[key] : card[key.substr(0, dot)][key.substr(dot + 1)];
            expected.push_back(prefix + "verify: " + key + ": sent " + value + ", the card holds " + held.dump());
        }
        expected.push_back(prefix + "failed: VERIFY FAIL, 8 of the settings sent did not land");
        // The ports share one stderr, so each card's lines are picked out by prefix. The prefix
        // ends in ": ", which keeps /dev/pts/1 from taking the lines of /dev/pts/12. Comparing
        // whole lists then catches an extra line for a setting that did land.
        std::vector<std::string> lines;
        for (const auto& line : SplitLines(r.err))
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        EXPECT_EQ(expected, lines);
        EXPECT_EQ(HexString(CardBlock), HexString(sims_[static_cast<std::size_t>(faulty)]->block()));
    }
    EXPECT_NE(std::string::npos,
              r.err.find(sims_[2]->slavePath() + ": ok: VERIFIED, read back: the card holds every setting sent"));
}

// The card takes the write, but its read-back fails the checks of both
// protocols: the read's own failure, status and words, not a verify failure
// (which would say the card holds other settings, when nothing was read).
TEST_F(SeveralCards, VerifyReportsAReadBackThatFailsItsChecksAsTheReadsOwnFailure)
{
    // Each row spoils the replies of both protocols, since with one of them intact the read-back
    // could succeed through it. The rows differ in where the reason appears: with a `status` it is
    // appended to the VERIFY FAIL line, with `words` it comes on a line of its own after the
    // attempts.
    const struct {
        const char* name;
        std::set<Fault> faults;
        std::string status;  // the poll's status line, as the read-back words it
        std::string attempts;  // what each protocol's attempt got
        std::string words;     // the read's own line where the poll has no status line
    } rows[] = {
        {"checksums off", {Fault::BadChecksum, Fault::ModbusBadCrc}, "POLLING checksum error FAIL",
         "text protocol: checksum error; Modbus RTU: checksum error", ""},
        {"wrong header and station", {Fault::BadHeader, Fault::ModbusWrongStation}, "",
         "text protocol: bad header; Modbus RTU: bad header",
         "failed: a reply came but did not pass its checks (another station answered?)"},
    };
    SettingsJson document = Document(CardBlock);
    document["shutdown_delay"] = 45;
    const std::string file = writeTemp(document.dump());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh card for each row: its block is CardBlock again, not the 45 written by the row
        // before, and it is sims_[0] once more.
        sims_.clear();
        add(Kind::Card).setFaults(row.faults);
        const ProcessResult r = runOnAll({"update", "--verify", file});
        EXPECT_EQ(ExitRejected, r.status) << r.err;
        // With a single port the lines carry no port prefix. The checksum row expects three lines,
        // the second ending in ": POLLING checksum error FAIL"; the header row expects four, the
        // last one naming the port in brackets.
        std::vector<std::string> expected = {
            "ok: UPDATE SUCCESS",
            "failed: VERIFY FAIL, the card could not be read back" + (row.status.empty() ? "" : ": " + row.status),
            row.attempts};
        if (!row.words.empty())
            expected.push_back(row.words + " (" + sims_[0]->slavePath() + ")");
        EXPECT_EQ(expected, SplitLines(r.err));
        const Bytes written = sims_[0]->block();
        // The delay is read from the simulator's own block, bytes 6 and 7: 0 * 256 + 45. It shows
        // that the failure lies in the reading alone.
        EXPECT_EQ(45, written[6] * 256 + written[7]) << "the write itself took";
    }
}

// The same card is compared with a matching file, with one that differs in two settings, and again
// as JSON. stdout carries only the differences, so equal settings leave it empty and the word
// "same" goes to stderr. The frames are checked after these runs, and the card is silenced last.
TEST_F(SeveralCards, DiffComparesTheCardWithAFileAndNeverWrites)
{
    add(Kind::Card);
    SettingsJson document = Document(CardBlock);
    // Written before the document is changed, so this file matches the card; `other` below is
    // written after the two changes.
    const std::string same = writeTemp(document.dump());
    document["shutdown_delay"] = 45;
    document["summary_alarm_hidden"]["BUCK"] = false;
    const std::string other = writeTemp(document.dump());

    const ProcessResult equal = runOnAll({"diff", same});
    EXPECT_EQ(ExitSuccess, equal.status) << equal.err;
    EXPECT_EQ("", equal.out);
    EXPECT_EQ("ok: POLLING SUCCESS\nsame: the card holds the settings of " + same + "\n", equal.err);

    const ProcessResult differs = runOnAll({"diff", other});
    EXPECT_EQ(ExitDiffers, differs.status) << differs.err;
    // As in a unified diff, the file is the "-" side and the card the "+" side: 45 is what the
    // file asks for and 1234 what the card holds. Settings that agree are not listed.
    EXPECT_EQ("--- " + other + "\n+++ " + sims_[0]->slavePath() +
                  "\n-shutdown_delay: 45\n+shutdown_delay: 1234\n"
                  "-summary_alarm_hidden.BUCK: false\n+summary_alarm_hidden.BUCK: true\n",
              differs.out);

    const ProcessResult json = runOnAll({"diff", "--json", other});
    // With one port the report is the top-level object, not keyed by port, and its differences
    // come in the same order as the text form.
    const auto report = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(false, report["equal"]);
    EXPECT_EQ("shutdown_delay", report["differences"][0]["key"]);
    EXPECT_EQ(45, report["differences"][0]["file"]);
    EXPECT_EQ(1234, report["differences"][0]["card"]);

    for (const Bytes& frame : sims_[0]->framesReceived())
        EXPECT_FALSE(IsWriteFrame(frame)) << HexString(frame);

    // A card that cannot be read is no "differs": the read failure's own status.
    sims_[0]->setFaults({Fault::Silent});
    // The file is the one that matched before, so the status comes from the failed read and not
    // from a difference. The empty stdout keeps a script from taking the failure for a comparison.
    const ProcessResult silent = runOnAll({"diff", same});
    EXPECT_EQ(ExitNoReply, silent.status);
    EXPECT_EQ("", silent.out);
}

// diff over several ports: "differs" (1) is no internal error, so a card that
// cannot be read beside one that differs gives the read failure's status.
TEST_F(SeveralCards, DiffOverSeveralPortsExitsWithTheWorstFailure)
{
    SettingsJson document = Document(CardBlock);
    document["shutdown_delay"] = 45;
    const std::string other = writeTemp(document.dump());
    // The mixed pair is run in both orders, so a status taken simply from the first or the last
    // port would fail one of the two rows. The third row has no read failure, and there
    // ExitDiffers stands.
    const struct {
        const char* name;
        std::vector<Kind> cards;
        int status;
    } cases[] = {
        {"one differs, one silent", {Kind::Card, Kind::Silent}, ExitNoReply},
        {"one silent, one differs", {Kind::Silent, Kind::Card}, ExitNoReply},
        {"one differs, one through Modbus differs", {Kind::Card, Kind::ModbusOnly}, ExitDiffers},
    };
    for (const auto& c : cases) {
        sims_.clear();
        for (Kind kind : c.cards)
            add(kind);
        const ProcessResult r = runOnAll({"diff", other});
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
        // Each card that answered shows its difference, under its own name.
        for (std::size_t i = 0; i < c.cards.size(); ++i) {
            const std::string diffHead = "+++ " + sims_[i]->slavePath() + "\n";
            // Two truth values are compared, so the check works both ways: a card that answered
            // must have its heading and a silent one must not. The newline at the end of the
            // heading stops one path from matching the start of a longer one.
            EXPECT_EQ(c.cards[i] != Kind::Silent, r.out.find(diffHead) != std::string::npos) << c.name << "\n" << r.out;
        }
    }
}

// diff's 1 means "differs" alone: whatever goes wrong on the way, on one
// port or several, has its own status.
TEST_F(SeveralCards, DiffsOwnFailuresNeverExitOne)
{
    // The rows name this silent card where the failure under test lies elsewhere. A bad file must
    // then give ExitBadInput although the card would give ExitNoReply, so the file's failure
    // decides the status.
    CardSimulator& silent = add(Kind::Silent);
    const std::string same = writeTemp(Document(CardBlock).dump());
    const std::string broken = writeTemp("{\"shutdown_delay\": ");
    const std::string missing = "/dev/relaycard-no-such-tty";
    // The last two rows combine a missing device with a silent card, and ExitNoReply wins over
    // ExitOpenFailed. Both are repeated with --json because the output form must not change the
    // status.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"file missing", {"--port", silent.slavePath(), "diff", "/nonexistent/settings.json"}, ExitBadInput},
        {"file broken", {"--port", silent.slavePath(), "diff", broken}, ExitBadInput},
        {"port refused", {"--port", "COM999", "diff", same}, ExitBadInput},
        {"ports file missing", {"--ports-from", "/nonexistent/ports", "diff", same}, ExitBadInput},
        {"device missing", {"--port", missing, "diff", same}, ExitOpenFailed},
        {"card silent", {"--port", silent.slavePath(), "diff", same}, ExitNoReply},
        {"several, each failing", {"--port", missing, "--port", silent.slavePath(), "diff", same}, ExitNoReply},
        {"several, json", {"--port", missing, "--port", silent.slavePath(), "diff", "--json", same}, ExitNoReply},
    };
    // The ports are part of each row, so the command line is built here and not by runOnAll(),
    // which would add --port for every simulator in front.
    for (const auto& c : cases) {
        std::vector<std::string> args{RELAYCARD_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(c.status, r.status) << c.name << "\n" << r.err;
    }
}

// One port named twice, however spelt, is refused before any port is opened.
TEST_F(SeveralCards, APortGivenTwiceIsRefused)
{
    // This card receives nothing until the end of the refused cases, so its list of frames shows
    // whether any of them got as far as sending.
    CardSimulator& sim = add(Kind::Card);
    const std::string link = temps_.folder() / "link";
    ASSERT_EQ(0, symlink(sim.slavePath().c_str(), link.c_str()));
    const std::string portsFile = writeTemp("# row\n" + sim.slavePath() + "\n");

    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        const char* said;
    };
    const Case cases[] = {
        {{"--port", sim.slavePath(), "--port", sim.slavePath()}, {}, "is given twice"},
        {{"--port", sim.slavePath(), "--port", link}, {}, "are the same port"},
        {{"--port", "COM7", "--port", sim.slavePath()}, {{"RELAYCARD_COM7", sim.slavePath()}}, "are the same port"},
        {{"--ports-from", portsFile, "--port", link}, {}, "are the same port"},
        // One device server under two spellings: its resolved addresses meet.
        {{"--port", "rfc2217://127.0.0.1:4001", "--port", "RFC2217://localhost:4001"},
         {},
         "rfc2217://127.0.0.1:4001 and RFC2217://localhost:4001 are the same port (127.0.0.1 port 4001)"},
        {{"--port", "tcp://127.1:4001", "--port", "tcp://127.0.0.1:4001"},
         {},
         "tcp://127.1:4001 and tcp://127.0.0.1:4001 are the same port (127.0.0.1 port 4001)"},
        {{"--port", "COM7", "--port", "rfc2217+tls://LOCALHOST:4001"},
         {{"RELAYCARD_COM7", "rfc2217://127.0.0.1:4001"}},
         "COM7 and rfc2217+tls://LOCALHOST:4001 are the same port (127.0.0.1 port 4001)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{RELAYCARD_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("poll");
        const ProcessResult r = RunProcess(args, c.env);
        EXPECT_EQ(ExitBadInput, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
    }
    // This has to come before the `defaults` run below, which does write to the card.
    EXPECT_TRUE(sim.framesReceived().empty());

    // --ports-from alone: the per-port layout even for one port.
    const ProcessResult fromFile = RunProcess({RELAYCARD_CLI, "--ports-from", portsFile, "defaults"});
    EXPECT_EQ(ExitSuccess, fromFile.status) << fromFile.err;
    EXPECT_EQ(sim.slavePath() + ": ok: SET DEFAULT PASS\n", fromFile.err);
    const ProcessResult missing = RunProcess({RELAYCARD_CLI, "--ports-from", "/nonexistent/ports", "poll"});
    EXPECT_EQ(ExitBadInput, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("--ports-from: /nonexistent/ports: cannot read"));
}

// The machine's console, a session's controlling terminal and a line with a
// getty on it (known from utmp alone) are left alone unless named: the default COM1 is refused, ports says why, scan skips them
// and polls the card beside them; nothing reaches either terminal. Named, the
// terminal is opened and its line settings are put back at the close.
TEST_F(SeveralCards, TheConsoleAndSessionTerminalsAreOpenedOnlyWhenNamed)
{
    // Three terminals, each kept out for a different reason: the first is named in a console file,
    // the second is the controlling terminal of a session, and the third is known from a utmp
    // record alone. Only the second is built with `true`.
    const OwnTerminal console(false), session(true), login(false);
    ASSERT_GE(console.master(), 0);
    ASSERT_GE(session.master(), 0);
    ASSERT_GE(login.master(), 0);
    const scratch::Folder folder("sysfs");
    ASSERT_FALSE(folder.path().empty());
    const std::string sys = folder / "sys";
    std::filesystem::create_directories(sys + "/class/tty/console");
    // substr(5) drops "/dev/", as the kernel's file lists bare names: /dev/pts/3 is written as
    // "pts/3". The stream is a temporary, so the file is flushed and closed at the end of this
    // statement, before the program reads it.
    std::ofstream(sys + "/class/tty/console/active") << "tty0 " << console.slave().substr(5) << "\n";
    const std::string consoleWhy = "it is this machine's console (" + sys + "/class/tty/console/active names " +
                                   console.slave().substr(5) + ")";
    // The text stops before the session's number, which differs from run to run; the checks for
    // this terminal therefore match a beginning and not a whole line.
    const std::string sessionWhy = "it is the controlling terminal of session ";
    // A getty on a line whose process /proc does not show (another user's,
    // under hidepid): utmp still names it. This test's own process stands in.
    ASSERT_TRUE(WriteUtmpFile(folder / "utmp", {{LOGIN_PROCESS, getpid(), login.slave().substr(5), "LOGIN"}}));
    const std::string loginWhy = "a login prompt (getty) waits on it (utmp, process " + std::to_string(getpid()) + ")";
    const CardSimulator* card = &add(Kind::Card);
    // The COM variables make up the machine's ports for these runs, in the order the listing is
    // indexed below: 0 the console, 1 the session, 2 the card, 3 the login line. COM1 is left out
    // here, as each row further down sets it to its own terminal.
    std::vector<std::pair<std::string, std::string>> env = {{"RELAYCARD_SYSFS", sys},
                                                            {"RELAYCARD_UTMP", folder / "utmp"},
                                                            {"RELAYCARD_COM2", console.slave()},
                                                            {"RELAYCARD_COM3", session.slave()},
                                                            {"RELAYCARD_COM4", card->slavePath()},
                                                            {"RELAYCARD_COM5", login.slave()}};

    const ProcessResult ports = RunProcess({RELAYCARD_CLI, "ports"}, env);
    EXPECT_EQ(ExitSuccess, ports.status) << ports.err;
    EXPECT_NE(std::string::npos, ports.out.find("left out unless named: " + consoleWhy + "\n")) << ports.out;
    EXPECT_NE(std::string::npos, ports.out.find("left out unless named: " + sessionWhy)) << ports.out;
    EXPECT_NE(std::string::npos, ports.out.find("left out unless named: " + loginWhy + "\n")) << ports.out;
    const auto listed = nlohmann::json::parse(RunProcess({RELAYCARD_CLI, "ports", "--json"}, env).out);
    ASSERT_EQ(4u, listed.size());
    EXPECT_EQ(consoleWhy, listed[0]["in_use"]);
    EXPECT_TRUE(listed[2]["in_use"].is_null());
    EXPECT_EQ(loginWhy, listed[3]["in_use"]);

    // No --port is given, so scan chooses the ports itself. The three terminals are skipped with
    // their reasons, and the card beside them still makes the scan a success.
    const ProcessResult scan = RunProcess({RELAYCARD_CLI, "scan"}, env);
    EXPECT_EQ(ExitSuccess, scan.status) << scan.err;
    EXPECT_NE(std::string::npos, scan.out.find(console.slave() + ": skipped: " + consoleWhy +
                                               ": frames sent there would reach it; scan it alone with --port\n"))
        << scan.out;
    EXPECT_NE(std::string::npos, scan.out.find(session.slave() + ": skipped: " + sessionWhy)) << scan.out;
    EXPECT_NE(std::string::npos, scan.out.find(login.slave() + ": skipped: " + loginWhy)) << scan.out;
    EXPECT_NE(std::string::npos, scan.out.find(card->slavePath() + ": text protocol at 2400 baud: ")) << scan.out;

    struct {
        const OwnTerminal& terminal;
        std::string why;
    } rows[] = {{console, consoleWhy}, {session, sessionWhy}, {login, loginWhy}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.terminal.slave());
        // COM1 is the port used when none is named, so this makes the row's terminal the default.
        // The entry is taken off right after the run, so the named run goes without it and the
        // next row does not find two of them.
        env.push_back({"RELAYCARD_COM1", row.terminal.slave()});
        const ProcessResult poll = RunProcess({RELAYCARD_CLI, "poll"}, env);
        env.pop_back();
        EXPECT_EQ(ExitOpenFailed, poll.status);
        EXPECT_EQ(0u, poll.err.find("no --port given, and COM1 is " + row.terminal.slave() + " (RELAYCARD_COM1): " +
                                    row.why))
            << poll.err;
        EXPECT_NE(std::string::npos,
                  poll.err.find("; it is opened only when named: name the card's port with --port; nothing was sent\n"))
            << poll.err;
        // Checked before the named run, which does send frames to this terminal.
        EXPECT_EQ("", row.terminal.received());

        // Named, it is opened; the terminal gets its own settings back.
        termios before{};
        // On Linux the master side of a pty reads the same line settings as the slave, so they can
        // be compared without opening the terminal here. The first reading must come before the
        // program opens it, as the program sets its own rate and modes for the poll.
        ASSERT_EQ(0, tcgetattr(row.terminal.master(), &before));
        const ProcessResult named =
            RunProcess({RELAYCARD_CLI, "--port", row.terminal.slave(), "--protocol", "text", "poll"}, env);
        // A terminal does not answer as a card, so the poll ends in ExitNoReply and not in
        // ExitOpenFailed: this time the port was opened, and the bytes received below confirm it.
        EXPECT_EQ(ExitNoReply, named.status) << named.err;
        EXPECT_FALSE(row.terminal.received().empty());
        termios after{};
        ASSERT_EQ(0, tcgetattr(row.terminal.master(), &after));
        EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
        EXPECT_EQ(before.c_lflag, after.c_lflag);
        EXPECT_EQ(before.c_iflag, after.c_iflag);
        EXPECT_EQ(before.c_oflag, after.c_oflag);
        EXPECT_EQ(before.c_cflag, after.c_cflag);
    }
}

// scan on every port of a machine (a sysfs tree of our own): a Bluetooth
// link is skipped with its reason, never opened; the rest are polled.
TEST(ScanOfTheMachine, SkipsBluetoothLinksAndSaysWhy)
{
    // Nothing here needs a simulator, as the two devices exist only in the made-up sysfs tree and
    // have no node in /dev. What is tested is how the program chooses ports and explains itself.
    const scratch::Folder folder("sysfs");
    ASSERT_FALSE(folder.path().empty());
    namespace fs = std::filesystem;
    const std::string sys = folder / "sys";
    // Builds the part of sysfs that ties a tty to its hardware: a directory under class/tty with a
    // `device` link to the device's own directory. That directory is created first, so the link
    // has a target.
    auto tty = [&](const std::string& name, const std::string& device) {
        fs::create_directories(sys + "/class/tty/" + name);
        fs::create_directories(device);
        fs::create_directory_symlink(device, sys + "/class/tty/" + name + "/device");
    };
    const std::string hci = sys + "/devices/pci0000:00/usb1/1-5/bluetooth/hci0/hci0:11";
    tty("rfcomm97", hci);
    fs::create_directories(sys + "/class/bluetooth");
    // This link marks the device as Bluetooth by its subsystem. It is placed inside the directory
    // that the tty() call above created, so it cannot come before that call.
    fs::create_directory_symlink(sys + "/class/bluetooth", hci + "/subsystem");
    tty("ttyXRUSB97", sys + "/devices/pci0000:00/usb1/1-3/1-3:1.0/ttyXRUSB97");
    const std::vector<std::pair<std::string, std::string>> env = {{"RELAYCARD_SYSFS", sys}};

    const ProcessResult ports = RunProcess({RELAYCARD_CLI, "ports"}, env);
    EXPECT_EQ(ExitSuccess, ports.status) << ports.err;
    EXPECT_EQ("/dev/rfcomm97   -     bluetooth\n/dev/ttyXRUSB97 -\n", ports.out);

    const ProcessResult scan = RunProcess({RELAYCARD_CLI, "scan"}, env);
    // One port was skipped and the other has no device, so no card answered anywhere and the
    // status is ExitNoReply.
    EXPECT_EQ(ExitNoReply, scan.status) << scan.err;
    EXPECT_EQ("/dev/rfcomm97: skipped: a Bluetooth link: opening it connects to the remote device, which can take seconds; "
              "scan it alone with --port\n"
              "/dev/ttyXRUSB97: no such device\n",
              scan.out);
    const ProcessResult json = RunProcess({RELAYCARD_CLI, "scan", "--json"}, env);
    const auto document = nlohmann::ordered_json::parse(json.out);
    // A skipped port has a null status with `skipped` set, since no attempt was made; the missing
    // device was attempted and carries ExitOpenFailed with its message.
    EXPECT_TRUE(document["/dev/rfcomm97"]["status"].is_null());
    EXPECT_EQ(true, document["/dev/rfcomm97"]["skipped"]);
    EXPECT_EQ(ExitOpenFailed, document["/dev/ttyXRUSB97"]["status"]);
    EXPECT_EQ("no such device", document["/dev/ttyXRUSB97"]["message"]);

    // Named, it is scanned: opening it is asked for.
    const ProcessResult named = RunProcess({RELAYCARD_CLI, "--port", "/dev/rfcomm97", "scan"}, env);
    // "no such device" is the result of an attempt to open, so it shows that naming the port lifts
    // the skip.
    EXPECT_EQ("/dev/rfcomm97: no such device\n", named.out);
}

}  // namespace
