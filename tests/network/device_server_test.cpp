// The link through a serial device server: Debian's ser2net serving the card
// simulator's pty over RFC 2217 and raw TCP, and a misbehaving server of our
// own for the faults. The command flow is the window's (CardCommands).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "card_commands.h"
#include "card_simulator.h"
#include "open_failure_text.h"
#include "fake_device_server.h"
#include "modbus_frames.h"
#include "network_port.h"
#include "open_descriptors.h"
#include "record_view.h"
#include "scratch.h"
#include "ser2net_process.h"
#include "text_frames.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

// A block unlike the defaults, with 0xFF in it (as Telnet data it is doubled).
const Bytes CardBlock = {0x88, 0x85, 0x01, 0x03, 0x01, 0x07, 0x12, 0xFF, 0x02, 0x00, 0xFF, 0xFF, 0x40, 0x11};

class UrlView : public RecordView {
public:
    std::string device;
    std::string status = "before";
    std::vector<MessageBoxKind> boxes;

    PortAddress portAddress() const { return PortAddress::Device(device); }
    void setStatus(StatusColour, const std::string& text) override { status = text; }
    void clearStatus() override { status.clear(); }
    void showBox(MessageBoxKind kind) override { boxes.push_back(kind); }
    void showConversionError(const std::string&) override {}
    void setToggleCaption(const std::string&) override {}
};

// What Update All must leave on the card for EditedRecord (the window's times).
CardRecord EditedRecord()
{
    CardRecord record;
    record.selectPosition(CardList::RL1_Status, 6);
    record.selectPosition(CardList::RL2_OpenClose, 1);
    record.selectPosition(CardList::INPUT, 1);
    record.setEditText(CardEdit::Signaltimesetting, "4");
    record.setEditText(CardEdit::SDDelaytime, "1234");
    for (int bit = 0; bit < 16; ++bit)
        record.setTicked(0, bit, true);  // a summary word of 0xFFFF
    return record;
}

class DeviceServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadCrcTables(tables);
        if (std::getenv("RELAYCARD_TEST_TRACE"))
            comm.SetTrace([](TRIComm::Direction d, const std::uint8_t* b, int n) {
                std::printf("%d %s\n", static_cast<int>(d), HexString(b, static_cast<std::size_t>(n)).c_str());
            });
    }

    // A fresh card (paced at the rate the server's port is set to) behind a
    // fresh ser2net. Fresh, because ser2net lets go of a device a moment after
    // a client leaves, and its other accepter finds the device in use until then.
    void startCard(SimulatorOptions options = {})
    {
        server.stop();
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
        card->setBlock(CardBlock);
        const std::string problem = server.start(card->slavePath());
        ASSERT_EQ("", problem);
    }

    CommandOutcome run(const std::string& url, bool update)
    {
        view.device = url;
        return update ? commands.UpdateAll(view.portAddress()) : commands.Poll(view.portAddress());
    }

    CardRecord cardAsRecord() const
    {
        CardRecord record;
        const Bytes block = card->block();
        WriteReceivedSettings(record, DecodeSettingBlock(block.data()));
        return record;
    }

    CRC16 tables;
    std::unique_ptr<CardSimulator> card;
    Ser2net server;
    TRIComm comm;
    CommandState state;
    UrlView view;
    CardCommands commands{comm, tables, state, view};
};

TEST_F(DeviceServer, PollAndUpdateAllThroughRfc2217AndRawTcp)
{
    struct Case {
        const char* name;
        bool rfc2217;
        bool update;
    };
    const Case cases[] = {
        {"poll, rfc2217", true, false},
        {"update all, rfc2217", true, true},
        {"poll, tcp", false, false},
        {"update all, tcp", false, true},
    };
    const int descriptors = OpenDescriptorCount();
    for (const Case& c : cases) {
        if (!c.update)
            startCard();
        card->clearFrames();
        view.record = c.update ? EditedRecord() : CardRecord();
        const std::string url = c.rfc2217 ? server.rfc2217Url() : server.tcpUrl();
        EXPECT_EQ(CommandOutcome::Success, run(url, c.update)) << c.name;
        EXPECT_EQ(c.update ? "UPDATE SUCCESS" : "POLLING SUCCESS", view.status) << c.name;
        // The text protocol at 2400 baud answered: the one request, nothing else.
        const auto frames = card->framesReceived();
        ASSERT_EQ(1u, frames.size()) << c.name;
        EXPECT_EQ(c.update ? 'S' : 'P', frames[0][3]) << c.name;
        EXPECT_EQ(c.update ? EditedRecord() : cardAsRecord(), c.update ? cardAsRecord() : view.record) << c.name;
        EXPECT_FALSE(comm.IsOpen()) << c.name;
    }
    server.stop();
    card.reset();
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

TEST_F(DeviceServer, ModbusFallbackSetsTheRemoteRateOnlyOverRfc2217)
{
    SimulatorOptions modbusOnly;
    modbusOnly.text = false;
    startCard(modbusOnly);

    // RFC 2217: the text query at 2400 goes unanswered, the rate goes to 9600 on the same session
    // and Modbus RTU reads and writes the card (0xFF in the CRCs and masks).
    view.record = CardRecord();
    EXPECT_EQ(CommandOutcome::Success, run(server.rfc2217Url(), false));
    EXPECT_EQ("POLLING SUCCESS", view.status);
    EXPECT_EQ(cardAsRecord(), view.record);
    card->clearFrames();
    view.record = EditedRecord();
    EXPECT_EQ(CommandOutcome::Success, run(server.rfc2217Url(), true));
    EXPECT_EQ("UPDATE SUCCESS", view.status);
    const auto frames = card->framesReceived();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(0x10, frames[1][1]);  // the Modbus write after the unanswered text set
    EXPECT_EQ(0xFFFF, CardSimulator::RegistersFromBlock(card->block())[10]);

    // Raw TCP: the server's port stays at 2400, so no Modbus attempt is made
    // (no byte at the wrong rate); the command ends with what the text attempt
    // found, and the report says why Modbus was not tried.
    startCard(modbusOnly);
    const Bytes before = card->block();
    view.record = EditedRecord();
    view.boxes.clear();
    EXPECT_EQ(CommandOutcome::NoReply, run(server.tcpUrl(), true));
    EXPECT_EQ("No data Return!", view.status);
    EXPECT_EQ(std::vector<MessageBoxKind>{}, view.boxes);
    EXPECT_TRUE(commands.Report().fixedRate);
    EXPECT_EQ(PortScheme::RawTcp, commands.Report().scheme);
    ASSERT_EQ(1u, card->framesReceived().size());
    EXPECT_EQ('S', card->framesReceived()[0][3]);
    EXPECT_EQ(before, card->block());
}

TEST_F(DeviceServer, TheWindowReachesItThroughTheComOverride)
{
    startCard();
    setenv("RELAYCARD_COM3", server.rfc2217Url().c_str(), 1);
    UrlView com3;  // no device of its own: COM3 from the list
    CardCommands windowCommands(comm, tables, state, com3);
    EXPECT_EQ(CommandOutcome::Success, windowCommands.Poll(PortAddress::Com(3)));
    EXPECT_EQ("POLLING SUCCESS", com3.status);
    EXPECT_EQ(cardAsRecord(), com3.record);
    unsetenv("RELAYCARD_COM3");
}

// Faults a device server or the network can show. Each ends within the
// exchange's bounds with a reason that names the host and port, and the
// server receives no byte but the request the command meant to send.
struct FaultCase {
    const char* name;
    std::optional<FakeDeviceServer::Behaviour> server;  // none: no server at all
    const char* scheme;
    OpenFailureKind kind;  // None: the port opened, and the text attempt's no reply is the outcome
    bool querySent;        // the text query went out before the failure
};

TEST_F(DeviceServer, FaultsEndWithAReasonNamingTheServer)
{
    using B = FakeDeviceServer::Behaviour;
    const FaultCase cases[] = {
        {"host not found", std::nullopt, "rfc2217", OpenFailureKind::HostNotFound, false},
        {"connection refused", std::nullopt, "rfc2217", OpenFailureKind::Refused, false},
        {"raw: connection refused", std::nullopt, "tcp", OpenFailureKind::Refused, false},
        {"never answers the negotiation", B::NeverNegotiates, "rfc2217", OpenFailureKind::NoAnswer, false},
        {"refuses COM-PORT-OPTION", B::RefusesComPort, "rfc2217", OpenFailureKind::Settings, false},
        {"confirms another rate", B::ConfirmsWrongRate, "rfc2217", OpenFailureKind::Settings, false},
        {"confirms another parity", B::ConfirmsWrongParity, "rfc2217", OpenFailureKind::Settings, false},
        {"never confirms the line settings", B::NeverConfirms, "rfc2217", OpenFailureKind::Settings, false},
        {"hangs up at the line settings", B::ClosesAtSettings, "rfc2217", OpenFailureKind::Refused, false},
        // Nothing but the card's protocol reaches a plain port: no TLS probe either.
        {"hangs up at once without a word", B::ClosesFirstAtOnce, "rfc2217", OpenFailureKind::Refused, false},
        {"refuses binary mode", B::RefusesBinary, "rfc2217", OpenFailureKind::Settings, false},
        // Gone during the text attempt: nothing to reopen for Modbus.
        {"closes mid-exchange", B::ClosesOnData, "rfc2217", OpenFailureKind::None, true},
        {"half-open after the open", B::SilentAfterData, "rfc2217", OpenFailureKind::NoAnswer, true},
        // The text attempt's session refuses the Modbus rate: worded as an open's refusal.
        {"keeps its rate for Modbus", B::KeepsFirstRate, "rfc2217", OpenFailureKind::Settings, true},
        // A tcp:// port cannot change its rate: no Modbus attempt, no reopen.
        {"raw: half-open", B::SilentAfterData, "tcp", OpenFailureKind::None, true},
        {"raw: closes mid-exchange", B::ClosesOnData, "tcp", OpenFailureKind::None, true},
        // A raw port turned away at once (another client has it) is an open's refusal, not a dead card.
        {"raw: hangs up at once without a word", B::ClosesFirstAtOnce, "tcp", OpenFailureKind::Refused, false},
    };
    const int descriptors = OpenDescriptorCount();
    for (const FaultCase& c : cases) {
        std::unique_ptr<FakeDeviceServer> fake;
        std::string url;
        if (c.server) {
            fake = std::make_unique<FakeDeviceServer>(*c.server);
            url = fake->url(c.scheme);
        } else {
            url = c.kind == OpenFailureKind::HostNotFound
                      ? std::string(c.scheme) + "://relaycard-test-host.invalid:2217"
                      : std::string(c.scheme) + "://127.0.0.1:" + std::to_string(FreeLoopbackPort());
        }
        view.record = EditedRecord();
        view.boxes.clear();
        view.status = "before";
        const auto start = Clock::now();
        const bool opened = c.kind == OpenFailureKind::None;
        EXPECT_EQ(opened ? CommandOutcome::NoReply : CommandOutcome::OpenFailed, run(url, false)) << c.name;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const CommandReport& report = commands.Report();
        EXPECT_EQ(opened ? std::vector<MessageBoxKind>{} : std::vector<MessageBoxKind>{MessageBoxKind::OpenFailed},
                  view.boxes)
            << c.name;
        EXPECT_EQ(c.kind, report.openFailure.kind) << c.name;
        EXPECT_EQ(EditedRecord(), view.record) << c.name;
        EXPECT_FALSE(comm.IsOpen()) << c.name;
        EXPECT_EQ(url, report.device) << c.name;
        const std::string text = opened ? std::string(report.deviceGone ? "device gone" : "fixed rate") + ", no reply"
                                        : OpenFailureText(report.device, report.openFailure);
        if (!opened) {
            EXPECT_EQ(0u, text.find(url)) << c.name << ": " << text;
        }
        if (fake) {
            EXPECT_EQ(c.querySent ? BuildPollTextFrame() : Bytes{}, fake->dataReceived()) << c.name;
        }
        std::printf("%-32s %.2f s  %s\n", c.name, seconds, text.c_str());
    }
    EXPECT_EQ(descriptors, OpenDescriptorCount());
}

// ser2net as sites run it (one client a port, the old one not kicked off):
// a second client is told "Port already in use" and closed at once, on
// either port; the open says so in the server's words, sends nothing, and
// the first client's session goes on.
TEST_F(DeviceServer, ABusyPortIsNamedAsSuchNotTakenForADeadCard)
{
    startCard();
    for (const bool raw : {true, false}) {
        const int first = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(raw ? server.tcpPort() : server.rfc2217Port()));
        ASSERT_EQ(0, connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address));
        card->clearFrames();
        const std::string url = raw ? server.tcpUrl() : server.rfc2217Url();
        EXPECT_EQ(CommandOutcome::OpenFailed, run(url, false)) << url;
        const OpenFailure& failure = commands.Report().openFailure;
        EXPECT_EQ(OpenFailureKind::Refused, failure.kind) << url;
        EXPECT_NE(std::string::npos, failure.detail.find("closed the connection")) << failure.detail;
        EXPECT_NE(std::string::npos, failure.detail.find("\"Port already in use\"")) << failure.detail;
        EXPECT_TRUE(card->framesReceived().empty()) << url;
        if (raw) {  // the first client still has the card
            const Bytes query = BuildPollTextFrame();
            ASSERT_EQ(static_cast<ssize_t>(query.size()), send(first, query.data(), query.size(), 0));
            timeval bound{5, 0};  // only a broken server reaches it
            setsockopt(first, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            std::uint8_t reply[64] = {};
            EXPECT_LT(0, recv(first, reply, sizeof reply, 0)) << "no answer to the first client";
            EXPECT_EQ(0x7E, reply[0]);
            EXPECT_EQ(std::vector<Bytes>{query}, card->framesReceived());
        }
        close(first);
        startCard();  // ser2net lets go of the device a moment after a client leaves
    }
}

// How an open reads the server's answers: a rate confirmed in 8 value bytes
// (the first four are the rate) is a good open, and the raw-TCP hint is given
// only to a server that sent no Telnet command at all.
TEST_F(DeviceServer, OpenReadsTheServersAnswersAsTheyCome)
{
    using B = FakeDeviceServer::Behaviour;
    {
        FakeDeviceServer fake(B::EightByteRate);
        const OpenResult opened = comm.Open(PortAddress::Device(fake.url()), 9600);
        EXPECT_TRUE(opened) << opened.failure.detail;
        comm.Close();
    }
    const struct {
        B behaviour;
        bool rawHint;
    } silent[] = {{B::NeverNegotiates, true}, {B::StallsNegotiation, false}};
    for (const auto& c : silent) {
        FakeDeviceServer fake(c.behaviour);
        const OpenResult opened = comm.Open(PortAddress::Device(fake.url()), 2400);
        ASSERT_FALSE(opened);
        const std::string& detail = opened.failure.detail;
        EXPECT_EQ(OpenFailureKind::NoAnswer, opened.failure.kind) << detail;
        EXPECT_EQ(c.rawHint, detail.find("raw TCP port?") != std::string::npos) << detail;
    }
}

// On the link itself: the server hanging up while a read waits drops the
// port at once, as an unplugged adapter does, and says so.
TEST_F(DeviceServer, ServerClosingMidExchangeDropsThePort)
{
    FakeDeviceServer fake(FakeDeviceServer::Behaviour::ClosesOnData);
    ASSERT_TRUE(comm.Open(PortAddress::Device(fake.url()), 2400));
    const Bytes query = BuildPollTextFrame();
    comm.Write(query.data(), static_cast<int>(query.size()));
    std::uint8_t reply[1024] = {};
    int count = 1024;
    const ReadOutcome read = comm.Read(reply, count);
    EXPECT_FALSE(read);
    EXPECT_EQ(1024, count);
    EXPECT_EQ(PortIo::Gone, read.io);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(PortIo::Gone, comm.Write(query.data(), static_cast<int>(query.size())));  // a dead port takes nothing
    EXPECT_EQ(query, fake.dataReceived());
}

// A server that takes the connection and then reads nothing: the socket's
// TLS files that are no files: each refused in words before any connection,
// never read (a FIFO without a writer would block the open for good, with
// the server's connection held), and no key advice for a device.
TEST(NetworkPortTlsFiles, SpecialFilesAreRefusedBeforeConnecting)
{
    const scratch::Folder folder("tls-special");
    const std::string fifo = folder / "fifo.pem";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const struct {
        const char* name;
        TlsFiles files;
        std::string said;
    } cases[] = {
        {"a FIFO as the CA", {fifo, "", ""}, "the TLS CA file " + fifo + " is not a regular file"},
        {"a FIFO as the key", {"", "", fifo}, "the TLS key file " + fifo + " is not a regular file"},
        {"an endless device as the certificate", {"", "/dev/zero", ""}, "the TLS certificate file /dev/zero is not"},
        {"a directory as the CA", {folder.path(), "", ""}, "is a directory"},
    };
    FakeDeviceServer fake(FakeDeviceServer::Behaviour::NeverNegotiates);
    for (const auto& c : cases) {
        NetworkAddress server;
        ASSERT_EQ("", ParseNetworkAddress(fake.url("rfc2217+tls"), server));
        server.tlsFiles = c.files;
        OpenFailure failure;
        EXPECT_FALSE(OpenNetworkPort(server, 2400, failure)) << c.name;
        EXPECT_NE(std::string::npos, failure.detail.find(c.said)) << c.name << ": " << failure.detail;
    }
    EXPECT_EQ(0, fake.connections());
    EXPECT_EQ("", KeyFileWarning("/dev/zero"));
}

// buffers fill, and each write ends at its deadline as a write that did not
// get through (a missing reply later), not as a lost port.
TEST(NetworkPortWrite, AServerThatReadsNothingEndsTheWriteAtItsDeadline)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));  // the connection waits in its backlog, never read
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));

    NetworkAddress server;
    ASSERT_EQ("", ParseNetworkAddress("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), server));
    OpenFailure failure;
    const auto port = OpenNetworkPort(server, 2400, failure);
    ASSERT_TRUE(port) << failure.detail;
    const Bytes flood(16 << 20, 0x55);
    for (const Bytes& bytes : {flood, Bytes(8, 0xAA)}) {
        const auto start = Clock::now();
        EXPECT_EQ(PortIo::Ok, port->write(bytes.data(), static_cast<int>(bytes.size()), 200)) << bytes.size();
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 200)
            << bytes.size();
    }
    std::uint8_t dest[4];
    int got = -1;
    EXPECT_EQ(PortIo::Ok, port->read(dest, 4, 50, got)) << "a quiet server is no lost one";
    EXPECT_EQ(0, got);
    close(listener);
}

// A Poll's time through ser2net on loopback against the same Poll on the pty,
// printed as a ratio (a figure, not a check).
TEST_F(DeviceServer, PollTimeThroughSer2netAgainstThePty)
{
    startCard();
    const auto timePoll = [&](const std::string& device) {
        view.record = CardRecord();
        const auto start = Clock::now();
        EXPECT_EQ(CommandOutcome::Success, run(device, false));
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const double viaServer = timePoll(server.rfc2217Url());
    server.stop();  // ser2net lets go of the pty
    const double onPty = timePoll(card->slavePath());
    std::printf("Poll on the pty %.0f ms, through ser2net (rfc2217, loopback) %.0f ms: ratio %.2f\n", onPty,
                viaServer, viaServer / onPty);
}

}  // namespace
