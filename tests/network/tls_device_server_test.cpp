// Device server ports inside TLS: Debian's ser2net with its ssl gensio serving
// the card simulator's pty, certificates made for each run with openssl.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_commands.h"
#include "card_simulator.h"
#include "open_failure_text.h"
#include "record_view.h"
#include "run_process.h"
#include "scratch.h"
#include "ser2net_process.h"
#include "text_frames.h"
#include "tls_certificates.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

// The three 0xFF bytes matter on the rfc2217 port, where Telnet gives that value a meaning of its
// own; the same block is used on the tcp port, so both paths are compared over equal data.
const Bytes CardBlock = {0x88, 0x85, 0x01, 0x03, 0x01, 0x07, 0x12, 0xFF, 0x02, 0x00, 0xFF, 0xFF, 0x40, 0x11};

// Stands in for the window. It keeps a whole PortAddress instead of a device string, because the
// TLS files travel on the address. The callbacks with empty bodies are ones these tests do not
// look at; they judge a command by status, record and the command's report.
class AddressView : public RecordView {
public:
    PortAddress address;
    // A start value no command is expected to write, so a command that sets no status fails the
    // comparison with "POLLING SUCCESS" or "UPDATE SUCCESS".
    std::string status = "before";

    PortAddress portAddress() const { return address; }
    void setStatus(StatusColour, const std::string& text) override { status = text; }
    void clearStatus() override { status.clear(); }
    void showBox(MessageBoxKind) override {}
    void showConversionError(const std::string&) override {}
    void setToggleCaption(const std::string&) override {}
};

// The settings an Update All is given and also what the card must hold afterwards. Each call
// builds a new record, so the expected value cannot be changed by a command that writes into
// view.record.
CardRecord EditedRecord()
{
    CardRecord record;
    record.selectPosition(CardList::RL1_Status, 6);
    record.selectPosition(CardList::INPUT, 1);
    record.setEditText(CardEdit::Signaltimesetting, "4");
    record.setEditText(CardEdit::SDDelaytime, "1234");
    record.setTicked(0, 3, true);
    return record;
}

// Certificates are made once for the suite and shared through static members, since the tests only
// read them; card, server and port objects are new for each test. Tests call startServer first,
// then url() for the address, then Address() to attach the TLS files.
class TlsDeviceServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<scratch::Folder>("tls");
        // A failure is kept as text here and reported by SetUp, so each test fails with the
        // reason. The folder has to exist first, as the files are written into its path.
        problem = MakeCertificates(folder->path(), certs);
    }
    // Drops the folder object at the suite's end instead of leaving it to static destruction at
    // exit. The paths in certs are of no use after this.
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on
        // half-made certificates.
        ASSERT_EQ("", problem) << "making the test certificates";
        LoadCrcTables(tables);
    }

    // A fresh card behind a fresh ser2net (plain when `tls` is null).
    void startServer(const Ser2netTls* tls, SimulatorOptions options = {})
    {
        // The old server goes before its card is replaced, so it is not left serving the pty of a
        // simulator that has been destroyed. The new card must be started before its slavePath()
        // is handed to the new server.
        server.stop();
        card = std::make_unique<CardSimulator>(options);
        // ASSERT_ macros return from the function they stand in, which is why this helper returns
        // void.
        ASSERT_TRUE(card->start());
        card->setBlock(CardBlock);
        ASSERT_EQ("", server.start(card->slavePath(), tls));
    }

    // Picks the key and certificate ser2net presents. clientAuth adds the directory of client
    // certificates it accepts; an empty string there means none is demanded. So Served(true) is
    // the usual certificate with a client check, and Served(false, true) is the other certificate
    // without one.
    static Ser2netTls Served(bool clientAuth = false, bool other = false)
    {
        return {other ? certs.otherKey : certs.serverKey, other ? certs.otherCert : certs.serverCert,
                clientAuth ? certs.authDir : std::string()};
    }
    static Ser2netTls ServedExpired() { return {certs.expiredKey, certs.expiredCert, {}}; }

    // The files are set after the address is made from the URL, as the URL itself carries only
    // scheme, host and port.
    static PortAddress Address(const std::string& url, const TlsFiles& files)
    {
        PortAddress address = PortAddress::Device(url);
        address.setTlsFiles(files);
        return address;
    }

    std::string url(const char* scheme, const char* host = "127.0.0.1") const
    {
        const std::string s = scheme;
        // One server offers two ports, chosen by how the scheme begins: "tcp" and "tcp+tls" take
        // the raw port, "rfc2217" and "rfc2217+tls" the other. The number is read from the server
        // at each call, so build the URL after startServer, and again after each restart.
        const int port = s.rfind("tcp", 0) == 0 ? server.tcpPort() : server.rfc2217Port();
        return s + "://" + host + ":" + std::to_string(port);
    }

    // Turns the card's raw block into the form the view holds, so a poll and an update can both be
    // checked by comparing two records.
    CardRecord cardAsRecord() const
    {
        CardRecord record;
        const Bytes block = card->block();
        WriteReceivedSettings(record, DecodeSettingBlock(block.data()));
        return record;
    }

    static inline std::unique_ptr<scratch::Folder> folder;
    static inline TestCertificates certs;
    static inline std::string problem;

    CRC16 tables;
    // Members are destroyed in reverse order: comm goes first, then the server, then the card
    // whose pty it serves. Keep this order.
    std::unique_ptr<CardSimulator> card;
    Ser2net server;
    TRIComm comm;
    CommandState state;
    AddressView view;
    // Declared last because members are built in order of declaration and this one takes the four
    // it needs from above.
    CardCommands commands{comm, tables, state, view};
};

TEST_F(TlsDeviceServer, PollAndUpdateAllThroughRfc2217AndRawTcpInTls)
{
    const Ser2netTls tls = Served();
    struct Case {
        const char* scheme;
        const char* host;  // an address checks the certificate's IP names, a name its DNS names
        bool update;
    };
    const Case cases[] = {
        {"rfc2217+tls", "127.0.0.1", false}, {"rfc2217+tls", "127.0.0.1", true},
        {"rfc2217+tls", "localhost", false}, {"tcp+tls", "127.0.0.1", false},
        {"tcp+tls", "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        // Each case gets its own card, so the single frame counted below belongs to this command
        // and an update starts from CardBlock, not from what an earlier case wrote.
        startServer(&tls);
        const std::string name = url(c.scheme, c.host) + (c.update ? " update" : " poll");
        view.address = Address(url(c.scheme, c.host), {certs.ca, "", ""});
        // A poll starts from an untouched record that the card's answer must fill; an update
        // starts from the edits that must reach the card.
        view.record = c.update ? EditedRecord() : CardRecord();
        EXPECT_EQ(CommandOutcome::Success,
                  c.update ? commands.UpdateAll(view.portAddress()) : commands.Poll(view.portAddress()))
            << name;
        EXPECT_EQ(c.update ? "UPDATE SUCCESS" : "POLLING SUCCESS", view.status) << name;
        EXPECT_EQ(view.status, commands.Report().status) << name;
        // What the front ends word the port with: the scheme it was opened by, TLS included.
        EXPECT_EQ(std::string(c.scheme) + "://", SchemePrefix(commands.Report().scheme, commands.Report().tls))
            << name;
        const auto frames = card->framesReceived();
        // One frame means the text request was answered at once: a fallback to Modbus would have
        // added a second frame. The letter at index 3 tells the requests apart, 'S' for a set and
        // 'P' for a poll.
        ASSERT_EQ(1u, frames.size()) << name;
        EXPECT_EQ(c.update ? 'S' : 'P', frames[0][3]) << name;
        // The direction of the check follows the command. After an update the card must hold the
        // edits; after a poll the view must hold what the card has.
        EXPECT_EQ(c.update ? EditedRecord() : cardAsRecord(), c.update ? cardAsRecord() : view.record) << name;
    }

    // The session's protection, for the open's trace; TLS 1.2 at least.
    startServer(&tls);
    const OpenResult opened = comm.Open(Address(url("rfc2217+tls"), {certs.ca, "", ""}), 2400);
    ASSERT_TRUE(opened) << opened.failure.detail;
    // find() must give 0, so the text has to begin with "TLSv1."; the next line then rules out
    // "TLSv1.1". "TLSv1.2" and "TLSv1.3" pass both, while OpenSSL's name for TLS 1.0, "TLSv1"
    // without a dot, already fails here.
    EXPECT_EQ(0u, comm.Security().find("TLSv1.")) << comm.Security();
    EXPECT_NE(0u, comm.Security().find("TLSv1.1")) << comm.Security();
}

TEST_F(TlsDeviceServer, ModbusFallbackSetsTheRateOnTheTlsSession)
{
    const Ser2netTls tls = Served();
    SimulatorOptions modbusOnly;
    // The simulator now ignores text requests, so each command has to go through its unanswered
    // text attempt before it tries Modbus.
    modbusOnly.text = false;
    startServer(&tls, modbusOnly);
    view.address = Address(url("rfc2217+tls"), {certs.ca, "", ""});
    EXPECT_EQ(CommandOutcome::Success, commands.Poll(view.portAddress()));
    EXPECT_EQ("POLLING SUCCESS", view.status);
    EXPECT_EQ(cardAsRecord(), view.record);
    // Drops the poll's frames, so that index 0 below is the update's text set and index 1 its
    // Modbus write.
    card->clearFrames();
    view.record = EditedRecord();
    EXPECT_EQ(CommandOutcome::Success, commands.UpdateAll(view.portAddress()));
    const auto frames = card->framesReceived();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(0x10, frames[1][1]);  // the Modbus write after the unanswered text set
    EXPECT_EQ(EditedRecord(), cardAsRecord());
}

TEST_F(TlsDeviceServer, ServerDemandingAClientCertificateServesOnlyOneItAllows)
{
    const Ser2netTls tls = Served(true);
    for (const char* scheme : {"rfc2217+tls", "tcp+tls"}) {
        startServer(&tls);
        // The CA file lets the client check the server; the certificate and key answer the
        // server's own demand. Both checks must pass before the card can be polled.
        view.address = Address(url(scheme), {certs.ca, certs.clientCert, certs.clientKey});
        EXPECT_EQ(CommandOutcome::Success, commands.Poll(view.portAddress())) << scheme;
        EXPECT_EQ(cardAsRecord(), view.record) << scheme;
    }
}

// Each refusal ends the open within its bounds, says why in words, and lets
// no byte reach the card.
TEST_F(TlsDeviceServer, RefusalsSayWhyAndSendTheCardNothing)
{
    // These have to outlive the table below, which stores pointers to them. Despite its name,
    // plainAuth is a TLS server that demands no client certificate; a null pointer is what stands
    // for no TLS.
    const Ser2netTls plainAuth = Served(), clientAuth = Served(true), otherName = Served(false, true),
                     expired = ServedExpired();
    struct Case {
        const char* name;
        const Ser2netTls* server;  // null: ser2net without TLS
        const char* scheme;
        TlsFiles files;
        const char* words;
        // Last in the struct so that a row may leave it out; only the row reached by name sets it,
        // to "localhost".
        const char* host = "127.0.0.1";  // a name is checked against the DNS names, an address the IP ones
    };
    // Under TLS 1.3 a client can finish its handshake before the server has judged its
    // certificate, so a refusal may show only afterwards. That is why a certificate that is not
    // allowed is worded differently from one that was not given.
    const Case cases[] = {
        {"no CA given: the system's store", &plainAuth, "rfc2217+tls", {}, "certificate is not trusted"},
        {"certificate for another host",
         &otherName,
         "rfc2217+tls",
         {certs.ca, "", ""},
         "is for another host name: it does not name 127.0.0.1"},
        {"certificate for another host, reached by name",
         &otherName,
         "rfc2217+tls",
         {certs.ca, "", ""},
         "is for another host name: it does not name localhost",
         "localhost"},
        {"certificate expired", &expired, "rfc2217+tls", {certs.ca, "", ""}, "the server's certificate has expired"},
        {"client certificate demanded, none given",
         &clientAuth,
         "rfc2217+tls",
         {certs.ca, "", ""},
         "asked for a client certificate"},
        {"client certificate demanded, none given: raw",
         &clientAuth,
         "tcp+tls",
         {certs.ca, "", ""},
         "asked for a client certificate"},
        {"client certificate not allowed",
         &clientAuth,
         "rfc2217+tls",
         {certs.ca, certs.otherCert, certs.otherKey},
         "after it took our client certificate"},
        {"TLS port named as rfc2217://", &plainAuth, "rfc2217", {}, "TLS port"},
        {"plain port named as rfc2217+tls://",
         nullptr,
         "rfc2217+tls",
         {certs.ca, "", ""},
         "did not answer in TLS"},
        {"CA file missing", &plainAuth, "rfc2217+tls", {certs.ca + ".missing", "", ""}, "cannot read the CA file"},
        // Never a passphrase prompt, which would hang without a terminal.
        {"key under a passphrase",
         &clientAuth,
         "rfc2217+tls",
         {certs.ca, certs.clientCert, certs.lockedKey},
         "not protected by a passphrase"},
        {"key of another certificate",
         &clientAuth,
         "rfc2217+tls",
         {certs.ca, certs.clientCert, certs.otherKey},
         "does not belong to the certificate"},
    };
    for (const Case& c : cases) {
        startServer(c.server);
        const auto start = Clock::now();
        // Opens the port directly instead of running a command, so the failure is examined by
        // itself and no request frame is due at the card even had the open succeeded.
        const OpenResult opened = comm.Open(Address(url(c.scheme, c.host), c.files), 2400);
        EXPECT_FALSE(opened) << c.name;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::string text = OpenFailureText(url(c.scheme, c.host), opened.failure);
        EXPECT_NE(std::string::npos, text.find(c.words)) << c.name << ": " << text;
        EXPECT_LT(seconds, 30.0) << c.name;  // bounded by the open's deadlines, with room for a loaded machine
        EXPECT_EQ(0u, card->framesReceived().size()) << c.name;
        std::printf("%-42s %.2f s  %s\n", c.name, seconds, text.c_str());
    }
}

// openssl s_server on a loopback port, for what ser2net cannot be made to
// do (an old protocol alone, a chain from an intermediate); or, with no
// arguments, a port that takes the connection and never says a word.
class PeerServer {
public:
    explicit PeerServer(std::vector<std::string> args)
    {
        port_ = FreeLoopbackPort();
        if (args.empty()) {
            // In this mode nothing calls accept(). The kernel completes connections from the
            // backlog by itself, so a client connects and then waits for a reply that does not
            // come.
            listener_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<std::uint16_t>(port_));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A failed bind or listen is marked by port 0, which makes listening() false and lets
            // the test stop with the case's name.
            if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 4) != 0)
                port_ = 0;
            return;
        }
        // The fixed options go in front of the caller's, which then follow as further s_server
        // options. The vector was taken by value, so the caller's table stays as it is.
        args.insert(args.begin(), {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port_)});
        // execvp wants a null-terminated array of char pointers. These point into the strings of
        // args, so args must not change from here until the child has started.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int input[2];
        if (pipe(input) != 0)
            return;
        // Its input stays open: at its end s_server would close the session.
        pid_ = scratch::StartInGroup([&] {
            // The child reads from the pipe and writes to /dev/null, which keeps s_server's
            // messages out of the test's output.
            dup2(input[0], 0);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(argv[0], argv.data());
        });
        ::close(input[0]);
        // The write end is held for the object's lifetime and nothing is written to it; closing it
        // is left to the destructor, after the process group has been stopped.
        input_ = input[1];
        // Waits for the port to come up, at most 200 tries of 50 ms, about 10 seconds of sleep.
        // Running out is not reported here; callers ask listening() before they connect.
        for (int i = 0; i < 200 && !Listening(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PeerServer()
    {
        scratch::StopGroup(pid_);
        if (input_ >= 0)
            ::close(input_);
        if (listener_ >= 0)
            ::close(listener_);
    }
    std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }
    bool listening() const { return port_ > 0 && Listening(port_); }

private:
    int port_ = 0;
    pid_t pid_ = -1;
    int input_ = -1;
    int listener_ = -1;
};

// The TLS words point at the mend: an intermediate given as the CA is an
// anchor (as curl takes it), a server of TLS 1.0/1.1 alone is told to need
// 1.2, a port that never answers the greeting is not guessed to be tcp://.
TEST_F(TlsDeviceServer, TlsPeersAreJudgedAndWordedAsTheyAre)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;  // s_server's options; none: a silent port
        const char* scheme;
        TlsFiles files;
        const char* words;  // of the open's failure; null: it opens
    };
    // The cases that must open use tcp+tls because s_server speaks no Telnet and could not answer
    // an RFC 2217 negotiation. In the first the server sends only its own certificate, so trust
    // has to end at the intermediate; in the second it sends the intermediate too and the root
    // completes the chain. SECLEVEL=0 is there because recent OpenSSL refuses TLS 1.1 at its
    // default security level.
    const Case cases[] = {
        {"an intermediate CA as the CA file",
         {"-cert", certs.chainedCert, "-key", certs.chainedKey},
         "tcp+tls",
         {certs.intermediate, "", ""},
         nullptr},
        {"the root CA with a chain the server sends",
         {"-cert", certs.chainedCert, "-key", certs.chainedKey, "-cert_chain", certs.intermediate},
         "tcp+tls",
         {certs.ca, "", ""},
         nullptr},
        {"a server of TLS 1.1 alone",
         {"-cert", certs.serverCert, "-key", certs.serverKey, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
         "tcp+tls",
         {certs.ca, "", ""},
         "this tool needs TLS 1.2 or later"},
        {"a port that never answers",
         {},
         "rfc2217+tls",
         {certs.ca, "", ""},
         "the server sent nothing back (a plain port, not a TLS one?)"},
    };
    for (const Case& c : cases) {
        const PeerServer server(c.server);
        ASSERT_TRUE(server.listening()) << c.name;
        const OpenResult result = comm.Open(Address(server.url(c.scheme), c.files), 2400);
        const bool opened = result.opened();
        const std::string text = OpenFailureText(server.url(c.scheme), result.failure);
        // Closed on both outcomes and before PeerServer goes out of scope, so the next case starts
        // with comm closed. The result and its text are taken beforehand.
        comm.Close();
        if (!c.words) {
            EXPECT_TRUE(opened) << c.name << ": " << text;
            continue;
        }
        EXPECT_FALSE(opened) << c.name;
        EXPECT_NE(std::string::npos, text.find(c.words)) << c.name << ": " << text;
        EXPECT_EQ(std::string::npos, text.find("tcp:// port?")) << c.name << ": " << text;
    }
}

// The CLI: the files from the environment or the options, the session on
// --trace's OPEN line, a readable key warned about, a refusal as exit 3.
TEST_F(TlsDeviceServer, CommandLineTakesTheFilesAndSaysWhatProtectsTheSession)
{
    const Ser2netTls tls = Served(true);
    const std::string openKey = folder->path() + "/open.key";
    // A copy is loosened, not the original, because the second run uses certs.clientKey and
    // expects no warning. Mode 0644 lets group and others read the copy, which is what the first
    // run must warn about.
    std::filesystem::copy_file(certs.clientKey, openKey, std::filesystem::copy_options::overwrite_existing);
    chmod(openKey.c_str(), 0644);

    startServer(&tls);
    std::string port = url("rfc2217+tls");
    // The three runs cover both sources: here the CA comes from the environment and the client's
    // files from options, next all three come from the environment, and last the CA comes from an
    // option with no client certificate at all.
    ProcessResult run = RunProcess(
        {RELAYCARD_CLI, "--port", port, "--trace", "--tls-cert", certs.clientCert, "--tls-key", openKey, "poll"},
        {{"RELAYCARD_TLS_CA", certs.ca}});
    EXPECT_EQ(0, run.status) << run.err;
    // The expected text stops at "TLSv1." so that either 1.2 or 1.3 fits.
    EXPECT_NE(std::string::npos, run.err.find(" OPEN " + port +
                                              " 2400 baud, modem lines not reported by the "
                                              "device, TLSv1."))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("warning: the TLS key " + openKey + " can be read by other users"))
        << run.err;
    // "BEGIN" opens the header of a PEM block, so its absence shows that neither the key nor a
    // certificate was printed along with the trace.
    EXPECT_EQ(std::string::npos, run.err.find("BEGIN")) << "key contents in the output";

    startServer(&tls);
    port = url("rfc2217+tls");
    run = RunProcess({RELAYCARD_CLI, "--port", port, "poll"}, {{"RELAYCARD_TLS_CA", certs.ca},
                                                               {"RELAYCARD_TLS_CERT", certs.clientCert},
                                                               {"RELAYCARD_TLS_KEY", certs.clientKey}});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("warning")) << run.err;

    startServer(&tls);
    port = url("rfc2217+tls");
    run = RunProcess({RELAYCARD_CLI, "--port", port, "--tls-ca", certs.ca, "poll"});
    EXPECT_EQ(3, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("asked for a client certificate")) << run.err;
    // The refusal goes to standard error alone, so a script reading standard output gets nothing
    // it could take for card data.
    EXPECT_EQ("", run.out);
}

}  // namespace
