// The simulator's own behaviour where the exchanges do not reach: which
// protocol it speaks at which baud, framing, Modbus exceptions, pacing,
// hang-up, and the relaycard-sim program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "card_record.h"
#include "modbus_frames.h"
#include "results.h"
#include "scratch.h"
#include "sim_fixture.h"
#include "text_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends hand-made bytes past the exchange functions, so a test can ask for things no exchange
// would send and compare the reply byte for byte.
class RawTest : public SimulatorTest {
protected:
    // Writes a request and reads up to `limit` bytes; empty when none came.
    // The read starts once the reply does (the card's thread may be slow to
    // get the CPU on a loaded machine), or after half a second of silence.
    Bytes ask(const Bytes& request, int limit)
    {
        // Drops what an earlier request left unread; it would otherwise be counted as the reply to
        // this one.
        comm.Drain();
        comm.Write(request.data(), static_cast<int>(request.size()));
        SleepUntilInput(500);
        std::uint8_t reply[256] = {};
        // Goes in as the most bytes to read and comes back as the number read, so a reply shorter
        // than the limit is returned at its own length. The limit must fit the 256-byte buffer.
        int count = limit;
        if (!comm.Read(reply, count))
            return {};
        return Bytes(reply, reply + count);
    }

    // Appends the CRC to a frame given without one; a 6-byte read request becomes 8 bytes. The
    // tests use it for requests and for expected replies alike.
    Bytes modbus(Bytes frame)
    {
        frame.resize(frame.size() + 2);
        // The length passed leaves out the two bytes just added, since the CRC covers what stands
        // before it.
        PutModbusCrc(tables, frame.data(), static_cast<int>(frame.size() - 2));
        return frame;
    }
};

}  // namespace

TEST_F(RawTest, EachProtocolIsSpokenOnlyAtItsBaud)
{
    startCard();
    const Bytes read = modbus({0x01, 0x03, 0x03, 0x09, 0x00, 0x0C});
    openAt(9600);
    // A limit of 8 is enough where silence is expected: any byte at all makes the result differ
    // from the empty one.
    EXPECT_EQ(ask(BuildPollTextFrame(), 8), Bytes{});
    EXPECT_EQ(ask(read, 29).size(), 29u);
    openAt(2400);
    EXPECT_EQ(ask(read, 8), Bytes{});
    // The limit is larger than the reply here, so 22 is the reply's full length and not just where
    // the read stopped.
    EXPECT_EQ(ask(BuildPollTextFrame(), 30).size(), 22u);
    openAt(19200);
    EXPECT_EQ(ask(BuildPollTextFrame(), 8), Bytes{});
    EXPECT_EQ(ask(read, 8), Bytes{});
}

TEST_F(RawTest, TextFramesAreFoundInNoiseAndPiecesAndAbandonedWhenIncomplete)
{
    startCard();
    openAt(2400);
    // Noise and a header that cannot be a frame ahead of a real one.
    EXPECT_EQ(ask(BytesOf("\x55xx~00PABC~00P003ALL"), 22).size(), 22u);
    // A frame in two writes.
    const Bytes frame = BuildPollTextFrame();
    // The first 4 bytes go out alone and ask() sends the rest after a short gap; the card has to
    // keep the piece it already holds.
    comm.Write(frame.data(), 4);
    SleepMs(20);
    EXPECT_EQ(ask(Bytes(frame.begin() + 4, frame.end()), 22).size(), 22u);
    // A frame that stops half-way is dropped, and the next one answered alone.
    comm.Write(frame.data(), 6);
    // Long enough for the card to give up on the 6 bytes it has. With a gap as short as the 20 ms
    // above, the next frame would be taken as the continuation of this one.
    SleepMs(800);
    EXPECT_EQ(ask(frame, 22).size(), 22u);
    // Three whole frames: the one behind the noise, the one in two pieces and the one after the
    // abandoned start. The check stands ahead of the bad requests below so that they cannot alter
    // the count.
    EXPECT_EQ(card->framesReceived(), std::vector<Bytes>(3, frame));
    // Unknown requests and a set-all with a wrong checksum.
    EXPECT_EQ(ask(BytesOf("~00P003XYZ"), 8), Bytes{});
    Bytes setAll = BytesOf("~00S018ALL");
    // Ten header characters, 14 block bytes and a checksum make 25. The checksum is the low byte
    // of the block's sum: 14 * 0x11 = 0xEE, so the 0x11 in the last place is wrong.
    setAll.resize(25, 0x11);
    // The fourth character tells the kind of reply; E is the card's refusal.
    EXPECT_EQ(ask(setAll, 25)[3], 'E');
    EXPECT_EQ(HexString(card->block()), HexString(CardSimulator::DefaultBlock()));
}

TEST_F(RawTest, ModbusRequestsOutsideTheBlockGetExceptions)
{
    startCard();
    openAt(9600);
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;  // without CRC; empty for no reply
    };
    // The block runs from 0x0309 to 0x0314, so two registers from 0x0314 reach one past its end.
    // An exception reply returns the function with 0x80 added, as 0x03 to 0x83 and 0x10 to 0x90,
    // followed by the code.
    const Case cases[] = {
        {"function 4", modbus({0x01, 0x04, 0x03, 0x09, 0x00, 0x01}), {0x01, 0x84, 0x01}},
        {"below the block", modbus({0x01, 0x03, 0x03, 0x08, 0x00, 0x02}), {0x01, 0x83, 0x02}},
        {"beyond the block", modbus({0x01, 0x03, 0x03, 0x14, 0x00, 0x02}), {0x01, 0x83, 0x02}},
        {"no registers", modbus({0x01, 0x03, 0x03, 0x09, 0x00, 0x00}), {0x01, 0x83, 0x03}},
        {"count and bytes disagree", modbus({0x01, 0x10, 0x03, 0x10, 0x00, 0x01, 0x04, 0, 0, 0, 0}),
         {0x01, 0x90, 0x03}},
        {"another station", modbus({0x02, 0x03, 0x03, 0x09, 0x00, 0x0C}), {}},
        {"one register", modbus({0x01, 0x03, 0x03, 0x10, 0x00, 0x01}), {0x01, 0x03, 0x02, 0x00, 0x1E}},
        {"write the delay alone", modbus({0x01, 0x10, 0x03, 0x10, 0x00, 0x01, 0x02, 0x27, 0x0F}),
         {0x01, 0x10, 0x03, 0x10, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty reply must stay empty; passing it through modbus() would turn it into two CRC
        // bytes.
        const Bytes expected = c.reply.empty() ? Bytes{} : modbus(c.reply);
        EXPECT_EQ(HexString(ask(c.request, expected.empty() ? 8 : static_cast<int>(expected.size()))),
                  HexString(expected));
    }
    // Of all the requests above, the write of the delay alone may change the block: register
    // 0x0310 is bytes 6 and 7, and 0x270F is 9999. The refused write must leave no mark.
    Bytes block = CardSimulator::DefaultBlock();
    block[6] = 0x27;
    block[7] = 0x0F;
    EXPECT_EQ(HexString(card->block()), HexString(block));
    // A request with a broken CRC is not a frame at all.
    Bytes broken = modbus({0x01, 0x03, 0x03, 0x09, 0x00, 0x0C});
    broken.back() ^= 0x01;
    // Forgets the frames of the table above, so the empty list below speaks for the broken
    // request.
    card->clearFrames();
    EXPECT_EQ(ask(broken, 8), Bytes{});
    EXPECT_TRUE(card->framesReceived().empty());
}

TEST_F(RawTest, RepliesArePacedAtTheLinesRate)
{
    SimulatorOptions options;
    startCard(options);
    openAt(2400);
    // Taken after the port is open, so setup does not count towards the time. The check is a lower
    // bound only, because a busy machine may take longer: 22 * 10 / 2400 s is about 92 ms.
    const auto start = Clock::now();
    EXPECT_EQ(ask(BuildPollTextFrame(), 22).size(), 22u);
    // 22 bytes of 10 bits at 2400 baud.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(22 * 10 * 1000000 / 2400));
}

// A card that takes its time: nothing before its delay, then the reply at
// the line's rate.
TEST_F(RawTest, RepliesStartAfterTheLatency)
{
    SimulatorOptions options;
    // Shorter than the 500 ms that ask() waits for a first byte. With 29 bytes at 9600 baud, about
    // 30 ms, the whole reply takes at least 230 ms.
    options.latencyMs = 200;
    startCard(options);
    openAt(9600);
    const auto start = Clock::now();
    std::uint8_t request[ModbusBufferSize] = {};
    const int size = BuildModbusReadRequest(tables, request);
    EXPECT_EQ(ask(Bytes(request, request + size), 29).size(), 29u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200) + std::chrono::microseconds(29 * 10 * 1000000 / 9600));
}

TEST_F(RawTest, ThePortCanBeOpenedAgainAfterTheToolClosesIt)
{
    startCard();
    // Closing the tool's end of a pseudo-terminal can look like a hang-up to the card's end. The
    // card must survive that several times, at changing bauds, and still answer the poll below.
    for (int baud : {2400, 9600, 2400}) {
        openAt(baud);
        comm.Close();
    }
    openAt(2400);
    CardRecord record;
    EXPECT_EQ(PollText(comm, record, QuickSleep).result, ResultSuccess);
}

TEST_F(RawTest, CloseMidExchangeHangsUpUntilStartedAgain)
{
    startCard(Unpaced({Fault::CloseMidExchange}));
    openAt(2400);
    CardRecord record;
    EXPECT_EQ(PollText(comm, record, QuickSleep).result, ResultNoReply);
    EXPECT_TRUE(card->hungUp());
    EXPECT_EQ(card->framesReceived().size(), 1u);
    comm.Close();

    // The fault is cleared before the restart, or the next poll would be cut off too. openAt()
    // asks for the slave path again, so it must follow start().
    card->setFaults({});
    ASSERT_TRUE(card->start());
    EXPECT_FALSE(card->hungUp());
    openAt(2400);
    EXPECT_EQ(PollText(comm, record, QuickSleep).result, ResultSuccess);
}

TEST_F(RawTest, ANoisyLineDoesNotHangTheExchange)
{
    startCard(Unpaced({Fault::NoisyLine}));
    openAt(2400);
    CardRecord record;
    const int result = PollText(comm, record, QuickSleep).result;
    // Either result will do, as noise may or may not spoil the header. What counts is that the
    // exchange ends and that the card saw the request once.
    EXPECT_TRUE(result == ResultBadHeader || result == ResultSuccess) << ResultName(result);
    EXPECT_EQ(card->framesReceived(), std::vector<Bytes>{BuildPollTextFrame()});
}

namespace {

// A running relaycard-sim and the read end of its standard output. The defaults, -1 and null, mean
// that nothing was started. Whoever launches it collects it with ExitCode() and closes the stream.
struct Program {
    pid_t pid = -1;
    FILE* out = nullptr;
};

// Starts the program with its standard output on a pipe and its standard error in errFile.
Program Launch(const std::vector<std::string>& args, const std::string& errFile)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    // In a group of its own: it runs until stopped, so it must not outlive
    // a test that dies.
    const pid_t pid = scratch::StartInGroup([&] {
        dup2(pipeFds[1], STDOUT_FILENO);
        // Truncates, so when launches share one file, each leaves just its own messages there.
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        close(pipeFds[0]);
        std::vector<char*> argv{const_cast<char*>(RELAYCARD_SIM_PROGRAM)};
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
    });
    // The parent gives up its copy of the write end; while it stayed open, a read would not see
    // end of file after the program died without printing.
    close(pipeFds[1]);
    return {pid, fdopen(pipeFds[0], "r")};
}

// Blocks until the program ends. A program killed by a signal gives -1, so it cannot be mistaken
// for one that exited by itself.
int ExitCode(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    scratch::Reaped(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, which the callers' checks then report.
std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(SimulatorProgram, PrintsItsPathAnswersTracesAndStopsOnSigterm)
{
    const scratch::Folder folder("sim-program");
    const std::string errFile = folder / "trace.txt";
    Program sim = Launch({"--no-pace", "--latency", "40", "--trace", "--fault", "reject-sets"}, errFile);
    ASSERT_GT(sim.pid, 0);
    char line[256] = {};
    // Waits for the program to print its path, which is also the sign that the terminal exists and
    // can be opened.
    ASSERT_NE(fgets(line, sizeof line, sim.out), nullptr);
    std::string path(line);
    // The newline shows that the whole line fitted the buffer; it has to go before the path is
    // used.
    ASSERT_EQ(path.back(), '\n');
    path.pop_back();

    TRIComm comm;
    ASSERT_TRUE(comm.Open(PortAddress::Device(path), 2400)) << path;
    CardRecord record;
    EXPECT_EQ(PollText(comm, record, QuickSleep).result, ResultSuccess);
    EXPECT_EQ(RestoreDefaults(comm, QuickSleep).result, ResultRejected);
    comm.Close();

    kill(sim.pid, SIGTERM);
    // Exit code 0 means the program handled SIGTERM itself; dying from the signal would give -1.
    // The trace is read after this point, when nothing more can be added to it.
    EXPECT_EQ(ExitCode(sim.pid), 0);
    fclose(sim.out);
    const std::string trace = FileText(errFile);
    EXPECT_NE(trace.find("<- 2400 7E 30 30 50 30 30 33 41 4C 4C"), std::string::npos) << trace;
    EXPECT_NE(trace.find("-> 2400 7E 30 30 45"), std::string::npos) << trace;
}

TEST(SimulatorProgram, RefusesUnknownOptions)
{
    const scratch::Folder folder("sim-program");
    const std::string errFile = folder / "usage.txt";
    // A value that is unknown, missing, not a number, negative, too large or followed by other
    // letters, an option that does not exist, and two options that exclude each other.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--fault", "melted"}, {"--fault"}, {"--speed"}, {"--text-only", "--modbus-only"}, {"--latency"},
             {"--latency", "soon"}, {"--latency", "-5"}, {"--latency=60001"}, {"--latency", "5ms"}}) {
        Program sim = Launch(args, errFile);
        ASSERT_GT(sim.pid, 0);
        EXPECT_EQ(ExitCode(sim.pid), 2) << args[0];
        fclose(sim.out);
        EXPECT_FALSE(FileText(errFile).empty());
    }
}
