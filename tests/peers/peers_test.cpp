// relaycard-cli against Modbus RTU slaves that nobody here wrote: libmodbus
// and pymodbus, each on the far end of a null-modem pair of ptys, holding the
// card's register block 0x0309..0x0314. The expected register values are
// written out from the card's register map, not taken from the tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "card_record.h"
#include "exit_codes.h"
#include "null_modem.h"
#include "peer_slave.h"
#include "run_process.h"
#include "settings_document.h"
#include "temp_files.h"

namespace {

using Registers = std::vector<std::uint16_t>;

struct Peer {
    const char* name;
    std::vector<std::string> program;  // empty: not built here
};

void PrintTo(const Peer& peer, std::ostream* out) { *out << peer.name; }

Peer Libmodbus()
{
#ifdef RELAYCARD_LIBMODBUS_SLAVE
    return {"libmodbus", {RELAYCARD_LIBMODBUS_SLAVE}};
#else
    return {"libmodbus", {}};
#endif
}

// Debian's interpreter by its path: another python3 first on PATH (pyenv, a
// virtualenv) would not see Debian's python3-pymodbus.
Peer Pymodbus() { return {"pymodbus", {"/usr/bin/python3", RELAYCARD_PYMODBUS_SLAVE}}; }

// Relay 1 "4:Overload" closed, relay 2 "6:Battery Low + On Bypass" open,
// relay 3 "8:Output Off" closed, relay 4 source 3 open; the registers that
// carry nothing hold values of their own; time 5 s, delay 1234 s, input
// usage 1, summary words 0x8123 and 0x3C13.
const Registers SlaveHolds = {0x0104, 0x0006, 0x0108, 0x0003, 0x1111, 0x2222,
                              0x0005, 0x04D2, 0x3333, 0x0001, 0x8123, 0x3C13};

// What a poll of SlaveHolds prints.
const char* const PolledLines[] = {
    "RELAY1:                 4:Overload                              Normal Close\n",
    "RELAY2:                 6:Battery Low + On Bypass               Normal Open\n",
    "RELAY3:                 8:Output Off                            Normal Close\n",
    "Input Signal Used as:   Test for 10 seconds\n",
    "Input Signal Confirm:   5 Seconds\n",
    "Delay Before shutdown:  1234 Seconds\n",
    "Summary alarm list:     SummaryMask0 0x8123, SummaryMask1 0x3C13\n",
};

// The settings an update sends: a fresh window's, edited below.
SettingsJson UpdateDocument()
{
    SettingsJson document = SettingsToJson(CardRecord());
    document["relay1"]["source"] = "7:Power Fail+ Battery Low + On Bypass";
    document["relay2"]["contact"] = "Normal Close";
    document["relay3"] = {{"source", "0: Summary Alarm"}, {"contact", "Normal Close"}};
    document["input_usage"] = "Test until battery low";
    document["input_signal_time"] = 9;
    document["shutdown_delay"] = 9999;
    document["summary_alarm"]["BATTLOW"] = false;      // 0xFFFE -> 0xFFFA
    document["summary_alarm_hidden"]["BOOST"] = true;  // 0x800C -> 0x800D
    document["summary_alarm_hidden"]["13"] = true;     //        -> 0xA00D
    return document;
}

// The block the slave holds after that update: relay 4 goes as source 3,
// open; the registers that carry nothing are written 0.
const Registers UpdatedBlock = {0x0007, 0x0101, 0x0100, 0x0003, 0x0000, 0x0000,
                                0x0009, 0x270F, 0x0000, 0x0002, 0xFFFA, 0xA00D};

std::string Hex(const Registers& registers)
{
    std::string text;
    for (std::uint16_t value : registers) {
        char word[8];
        std::snprintf(word, sizeof word, " %04X", value);
        text += word;
    }
    return text;
}

std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ModbusPeer : public ::testing::TestWithParam<Peer> {
protected:
    void SetUp() override
    {
        if (GetParam().program.empty())
            GTEST_SKIP() << GetParam().name << " was not found when the tests were built";
        if (access(GetParam().program.front().c_str(), X_OK) != 0)
            GTEST_SKIP() << GetParam().program.front() << " is not installed";
        const std::string problem = line_.start();
        ASSERT_EQ("", problem);
        bool missing = false;
        const std::string failure = slave_.start(GetParam().program, line_.peerEnd(), 12, SlaveHolds, missing);
        if (missing)
            GTEST_SKIP() << failure;
        ASSERT_EQ("", failure);
    }

    // A fresh slave in place of the running one, mapping the first `mapped`
    // registers of SlaveHolds.
    void restartSlave(int mapped)
    {
        std::string ignored;
        slave_.stop(ignored);
        bool missing = false;
        const Registers values(SlaveHolds.begin(), SlaveHolds.begin() + mapped);
        ASSERT_EQ("", slave_.start(GetParam().program, line_.peerEnd(), mapped, values, missing));
    }

    Registers stopSlave()
    {
        std::string problem;
        const Registers held = slave_.stop(problem);
        EXPECT_EQ("", problem);
        return held;
    }

    ProcessResult runCli(const std::vector<std::string>& args)
    {
        line_.releaseToolEnd();
        std::vector<std::string> command = {RELAYCARD_CLI, "--port", line_.toolEnd()};
        command.insert(command.end(), args.begin(), args.end());
        return RunProcess(command);
    }

    NullModem line_;
    PeerSlave slave_;
    TempFiles temps_;
};

// Without --protocol the text query at 2400 baud goes unanswered, then
// Modbus at 9600 reads the block.
TEST_P(ModbusPeer, PollShowsWhatTheSlaveHolds)
{
    const std::vector<std::string> cases[] = {{"--protocol", "modbus", "poll"}, {"poll"}};
    for (const auto& args : cases) {
        const std::string name = Joined(args);
        const ProcessResult r = runCli(args);
        ASSERT_EQ(ExitSuccess, r.status) << name << "\n" << r.err;
        EXPECT_EQ("ok: POLLING SUCCESS\n", r.err) << name;
        for (const char* line : PolledLines)
            EXPECT_NE(std::string::npos, r.out.find(line)) << name << ": " << line << "\nin\n" << r.out;
    }
    EXPECT_GT(line_.dropped(), 0u) << "the default poll sent no text query first";
    EXPECT_EQ(Hex(SlaveHolds), Hex(stopSlave())) << "a poll changed the slave";
}

TEST_P(ModbusPeer, UpdateWritesTheBlockTheSlaveThenHolds)
{
    const std::string file = temps_.write(UpdateDocument().dump(2));
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> cases[] = {
        {"--protocol", "modbus", "update", file},
        {"--protocol", "modbus", "update", "--verify", file},
        {"--trace", "update", "--verify", file},
    };
    for (const auto& args : cases) {
        const std::string name = Joined(args);
        ASSERT_NO_FATAL_FAILURE(restartSlave(12));
        const ProcessResult r = runCli(args);
        EXPECT_EQ(ExitSuccess, r.status) << name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find("ok: UPDATE SUCCESS\n")) << name << "\n" << r.err;
        EXPECT_EQ(Hex(UpdatedBlock), Hex(stopSlave())) << name;
        // The default mode tries text once, for the write: the card answered
        // that in Modbus, so the read-back goes straight to Modbus.
        if (args.front() == "--trace") {
            EXPECT_EQ(1, Count(r.err, " 2400 baud")) << name << "\n" << r.err;
        }
    }
}

// A slave that maps the block but its last register: the peer's own library
// answers every read and write of the block with exception 02.
TEST_P(ModbusPeer, ShortMapEndsWithTheSlavesException)
{
    const std::string file = temps_.write(UpdateDocument().dump(2));
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> cases[] = {
        {"--protocol", "modbus", "poll"},
        {"poll"},
        {"--protocol", "modbus", "update", file},
        {"update", file},
    };
    const Registers shortMap(SlaveHolds.begin(), SlaveHolds.end() - 1);
    for (const auto& args : cases) {
        const std::string name = Joined(args);
        ASSERT_NO_FATAL_FAILURE(restartSlave(11));
        const ProcessResult r = runCli(args);
        EXPECT_EQ(ExitRejected, r.status) << name << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find("the card answered Modbus exception 02: illegal data address"))
            << name << "\n" << r.err;
        EXPECT_EQ("", r.out) << name;
        EXPECT_EQ(Hex(shortMap), Hex(stopSlave())) << name << ": the refused exchange changed the slave";
    }
}

INSTANTIATE_TEST_SUITE_P(Slaves, ModbusPeer, ::testing::Values(Libmodbus(), Pymodbus()),
                         [](const ::testing::TestParamInfo<Peer>& peer) { return std::string(peer.param.name); });

}  // namespace
