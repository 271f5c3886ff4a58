// Several ports at once inside this process (RunOnPorts): what a parallel
// run leaves behind, an exception in one port's run, and how the statuses
// combine. The program itself is tested in tests/system.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "card_simulator.h"
#include "exit_codes.h"
#include "open_descriptors.h"
#include "several_ports.h"
#include "subcommands.h"
#include "tricomm.h"

namespace {

enum class Kind { Card, TextOnly, ModbusOnly, Silent };

class SeveralCardsHere : public ::testing::Test {
protected:
    CardSimulator& add(Kind kind)
    {
        SimulatorOptions options;
        options.pace = false;
        options.text = kind != Kind::ModbusOnly;
        options.modbus = kind != Kind::TextOnly;
        if (kind == Kind::Silent)
            options.faults = {Fault::Silent};
        sims_.push_back(std::make_unique<CardSimulator>(options));
        EXPECT_TRUE(sims_.back()->start());
        return *sims_.back();
    }

    std::vector<std::unique_ptr<CardSimulator>> sims_;
};

// Several ports at once in this process, among them ones that fail in every
// way: afterwards no descriptor is left and every port opens again.
TEST_F(SeveralCardsHere, ParallelRunsLeaveEveryPortClosed)
{
    add(Kind::Card);
    add(Kind::ModbusOnly);
    add(Kind::Silent);
    CardSimulator& hangsUp = add(Kind::Card);
    hangsUp.setFaults({Fault::CloseMidExchange});
    CardSimulator& busy = add(Kind::TextOnly);
    TRIComm holder;
    ASSERT_TRUE(holder.Open(PortAddress::Device(busy.slavePath()), 2400));

    std::vector<PortAddress> ports;
    for (const auto& sim : sims_)
        ports.push_back(PortAddress::Device(sim->slavePath()));
    ports.push_back(PortAddress::Device("/dev/relaycard-no-such-tty"));
    CRC16 tables;
    LoadCrcTables(tables);
    SeveralPortsOptions options;
    options.trace = true;

    for (const PortJob& job : {PortJob([](PortSession& s) { return PollOnPort(s, false, Layout::PerPort); }),
                               PortJob([](PortSession& s) { return DefaultsOnPort(s); })}) {
        hangsUp.start();  // a fresh pty each round
        ports[3] = PortAddress::Device(hangsUp.slavePath());
        const int before = OpenDescriptorCount();
        std::ostringstream out, err;
        const std::vector<int> statuses = RunOnPorts(ports, tables, job, options, out, err);
        ASSERT_EQ(ports.size(), statuses.size());
        EXPECT_EQ(ExitSuccess, statuses[0]) << err.str();
        EXPECT_EQ(ExitOpenFailed, statuses[4]) << "busy";
        EXPECT_EQ(ExitOpenFailed, statuses[5]) << "missing";
        EXPECT_EQ(ExitNoReply, WorstStatus(statuses)) << "the silent card";
        // Six threads traced every frame: each line whole, under its own port.
        for (const std::string& line : SplitLines(err.str())) {
            const bool prefixed = std::any_of(ports.begin(), ports.end(), [&](const PortAddress& port) {
                return line.rfind(port.name() + ": ", 0) == 0;
            });
            EXPECT_TRUE(prefixed) << line;
        }
        // The simulator that hung up closed both ends of its own pty.
        ASSERT_TRUE(hangsUp.hungUp());
        EXPECT_EQ(before - 2, OpenDescriptorCount()) << err.str();
    }
    holder.Close();
    // Every port is free again: nothing holds its lock or its exclusive mark.
    for (const auto& sim : sims_) {
        if (sim.get() == &hangsUp)
            continue;
        TRIComm again;
        EXPECT_TRUE(again.Open(PortAddress::Device(sim->slavePath()), 2400)) << sim->slavePath();
    }
}

// An exception inside one port's run ends that port alone, and says so on
// its line and in its entry; the others run to their end.
TEST(SeveralPorts, AnExceptionInOnePortIsReportedOnItsLine)
{
    const std::vector<PortAddress> ports = {PortAddress::Device("/dev/relaycard-no-such-tty"),
                                            PortAddress::Device("/dev/relaycard-throws"),
                                            PortAddress::Device("/dev/relaycard-throws-other")};
    const PortJob job = [](PortSession& session) -> PortResult {
        if (session.port().name() == "/dev/relaycard-throws")
            throw std::runtime_error("no room for the reply");
        if (session.port().name() == "/dev/relaycard-throws-other")
            throw 42;
        return ScanPort(session);
    };
    CRC16 tables;
    LoadCrcTables(tables);
    struct Case {
        const char* name;
        bool messages;  // false: scan's own line on out alone
        bool json;
        int internalStatus;
    };
    const Case cases[] = {
        {"scan", false, false, ExitInternal},
        {"scan --json", false, true, ExitInternal},
        {"poll", true, false, ExitInternal},
        {"diff --json", true, true, ExitDiffInternal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeveralPortsOptions options;
        options.messages = c.messages;
        options.json = c.json;
        options.internalStatus = c.internalStatus;
        std::ostringstream out, err;
        const std::vector<int> statuses = RunOnPorts(ports, tables, job, options, out, err);
        EXPECT_EQ((std::vector<int>{ExitOpenFailed, c.internalStatus, c.internalStatus}), statuses);
        const std::string first = "/dev/relaycard-throws: internal error: no room for the reply";
        const std::string second = "/dev/relaycard-throws-other: internal error: an unknown exception";
        if (c.json) {
            const auto document = nlohmann::ordered_json::parse(out.str());
            EXPECT_EQ(c.internalStatus, document["/dev/relaycard-throws"]["status"]);
            EXPECT_EQ("internal error: no room for the reply", document["/dev/relaycard-throws"]["error"]);
            EXPECT_EQ("internal error: an unknown exception", document["/dev/relaycard-throws-other"]["error"]);
            EXPECT_FALSE(document["/dev/relaycard-no-such-tty"].contains("error"));
        } else {
            const std::string& lines = c.messages ? err.str() : out.str();
            EXPECT_NE(std::string::npos, lines.find(first + "\n")) << lines;
            EXPECT_NE(std::string::npos, lines.find(second + "\n")) << lines;
        }
    }
    EXPECT_EQ(ExitDiffInternal, WorstStatus({ExitDiffers, ExitDiffInternal, ExitNoReply}, true));
}

TEST(WorstStatus, InternalErrorsFirstThenTheHighest)
{
    EXPECT_EQ(ExitSuccess, WorstStatus({}));
    EXPECT_EQ(ExitRejected, WorstStatus({ExitSuccess, ExitRejected, ExitOpenFailed}));
    EXPECT_EQ(ExitInternal, WorstStatus({ExitVerifyFailed, ExitInternal, ExitSuccess}));
    EXPECT_EQ(ExitNoReply, WorstStatus({ExitDiffers, ExitNoReply}, true)) << "diff: 1 is only 'differs'";
    EXPECT_EQ(ExitDiffers, WorstStatus({ExitSuccess, ExitDiffers}, true));
    EXPECT_EQ(ExitWouldChange, WorstStatus({ExitSuccess, ExitWouldChange})) << "apply --check: drift";
    EXPECT_EQ(ExitBadInput, WorstStatus({ExitWouldChange, ExitBadInput})) << "drift ranks below every failure";
}

}  // namespace
