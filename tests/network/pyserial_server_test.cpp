// The link through a peer nobody here wrote: pyserial's RFC 2217 server
// serving the card simulator's pty. The command flow is the window's
// (CardCommands); what the server saw comes from its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "card_commands.h"
#include "card_simulator.h"
#include "pyserial_server_process.h"
#include "record_view.h"
#include "tricomm.h"

namespace {

class DeviceView : public RecordView {
public:
    std::string device;
    std::string status;
    PortAddress portAddress() const { return PortAddress::Device(device); }
    void setStatus(StatusColour, const std::string& text) override { status = text; }
    void clearStatus() override { status.clear(); }
    void showBox(MessageBoxKind) override {}
    void showConversionError(const std::string&) override {}
    void setToggleCaption(const std::string&) override {}
};

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return found;
}

class PyserialPeer : public ::testing::Test {
protected:
    void SetUp() override { LoadCrcTables(tables); }

    void startCard(bool text)
    {
        SimulatorOptions options;
        options.text = text;
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
        ASSERT_EQ("", server.start(card->slavePath()));
        view.device = server.url();
    }

    CRC16 tables;
    std::unique_ptr<CardSimulator> card;
    PyserialServer server;
    TRIComm comm;
    CommandState state;
    DeviceView view;
    CardCommands commands{comm, tables, state, view};
};

// A card that speaks text, and one that answers only Modbus: each Poll is one
// session, the Modbus attempt's rate set on it, and a second Poll right after
// the first is served too (a reconnect inside the command used to land in
// the server's release of the session before).
TEST_F(PyserialPeer, EachPollIsOneSessionAndModbusGetsItsRateOnIt)
{
    for (const bool text : {true, false}) {
        const char* name = text ? "text card" : "Modbus card";
        startCard(text);
        std::vector<std::string> opens;  // what --trace prints its OPEN and RATE lines from
        comm.SetOpenTrace([&](const std::string& device, int baud, const ModemLines&, TRIComm::OpenKind kind,
                              const std::string&) {
            opens.push_back((kind == TRIComm::OpenKind::Opened ? "open " : "rate ") + std::to_string(baud) +
                            (device == server.url() ? "" : " elsewhere"));
        });
        for (int poll = 1; poll <= 2; ++poll) {
            view.record = CardRecord();
            ASSERT_EQ(CommandOutcome::Success, commands.Poll(view.portAddress()))
                << name << ", poll " << poll << ": " << commands.Report().openFailure.detail;
            EXPECT_EQ("POLLING SUCCESS", view.status) << name;
            EXPECT_EQ(text ? CardProtocol::Text : CardProtocol::Modbus, commands.Report().answeredBy) << name;
            EXPECT_FALSE(comm.IsOpen()) << name;
        }
        const std::vector<std::string> perPoll =
            text ? std::vector<std::string>{"open 2400"} : std::vector<std::string>{"open 2400", "rate 9600"};
        std::vector<std::string> expected = perPoll;
        expected.insert(expected.end(), perPoll.begin(), perPoll.end());
        EXPECT_EQ(expected, opens) << name;
        const auto log = server.log();
        EXPECT_EQ(2u, Matching(log, "session ").size()) << name;
        const std::vector<std::string> oneSession(log.begin(),
                                                  std::find(log.begin(), log.end(), std::string("session 2")));
        const std::vector<std::string> rates =
            text ? std::vector<std::string>{"SET-BAUDRATE 2400"}
                 : std::vector<std::string>{"SET-BAUDRATE 2400", "SET-BAUDRATE 9600"};
        EXPECT_EQ(rates, Matching(oneSession, "SET-BAUDRATE")) << name;
        // After the rate the server's port is purged both ways, on the session.
        const auto lastRate = std::find_if(oneSession.rbegin(), oneSession.rend(), [](const std::string& line) {
                                  return line.rfind("SET-BAUDRATE", 0) == 0;
                              }).base();
        EXPECT_NE(oneSession.end(), std::find(lastRate, oneSession.end(), std::string("PURGE-DATA 3"))) << name;
        // The modem-line requests reached the server and were recorded, not refused.
        EXPECT_NE(oneSession.end(), std::find(oneSession.begin(), oneSession.end(), std::string("DTR off"))) << name;
        // The card saw the text query (answered or not), then Modbus only when text failed.
        const auto frames = card->framesReceived();
        ASSERT_EQ(text ? 2u : 4u, frames.size()) << name;
        EXPECT_EQ('P', frames[0][3]) << name;
        if (!text) {
            EXPECT_EQ(0x03, frames[1][1]) << name;
        }
        server.stop();
    }
}

}  // namespace
