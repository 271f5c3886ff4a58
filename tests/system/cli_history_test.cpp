// The history of writes from the command line: `history` and `undo` run as
// the program against the card simulator on a pty, the set frames read off
// what the card received.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "card_simulator.h"
#include "exit_codes.h"
#include "run_process.h"
#include "scratch.h"
#include "temp_files.h"

namespace {

// Relay 2 "6:Battery Low + On Bypass", input signal time 5, delay 1234,
// summary words 0x8123 / 0x3C13 (hidden bits set in both).
const Bytes CardBlock = {0x84, 0x06, 0x88, 0x03, 0x01, 5, 0x04, 0xD2, 1, 0x00, 0x81, 0x23, 0x3C, 0x13};

bool IsWrite(const Bytes& frame) { return frame.size() > 3 && frame[0] == '~' && frame[3] == 'S'; }

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class HistoryAgainstCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(state_.path().empty());
        SimulatorOptions options;
        options.pace = false;
        sim_ = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(sim_->start());
        sim_->setBlock(CardBlock);
    }

    // The program with this test's own state folder.
    ProcessResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), RELAYCARD_CLI);
        return RunProcess(args, {{"XDG_STATE_HOME", state_.path()}});
    }
    ProcessResult runOnCard(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", sim_->slavePath()});
        return run(args);
    }
    // The set frames the card received during `args`.
    std::vector<Bytes> writesOf(std::vector<std::string> args, ProcessResult& result)
    {
        sim_->clearFrames();
        result = runOnCard(std::move(args));
        std::vector<Bytes> writes;
        for (const Bytes& frame : sim_->framesReceived())
            if (IsWrite(frame))
                writes.push_back(frame);
        return writes;
    }
    std::string historyFile() const { return state_ / "relaycard/write-history.json"; }

    scratch::Folder state_{"state"};
    std::unique_ptr<CardSimulator> sim_;
    TempFiles temps_;
};

}  // namespace

// apply read the card before writing: undo writes those values back, the
// same set frame an update of the card's earlier settings sends, and the
// card holds its earlier block byte for byte.
TEST_F(HistoryAgainstCard, UndoWritesBackWhatApplyFound)
{
    ProcessResult r = runOnCard({"poll", "--json"});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    const std::string earlier = temps_.write(r.out);

    const std::string change = temps_.write(R"({"relay2": {"source": "5:Over Temperature"}, "shutdown_delay": 30})");
    ASSERT_EQ(1u, writesOf({"apply", change}, r).size()) << r.err;
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    ASSERT_NE(CardBlock, sim_->block());

    const std::vector<Bytes> undone = writesOf({"undo"}, r);
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("undo: writing back what the card held before ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("ok: VERIFIED")) << r.err;
    EXPECT_EQ(CardBlock, sim_->block());

    // What an update of the settings polled before apply sends, on a card
    // that holds something else again.
    sim_->setBlock(Bytes(14, 0x01));
    const std::vector<Bytes> updated = writesOf({"update", earlier}, r);
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    ASSERT_EQ(1u, undone.size());
    EXPECT_EQ(updated, undone);

    // The history, newest first: update (nothing known), undo (nothing
    // known), apply (the card as it was read).
    r = run({"--port", sim_->slavePath(), "history"});
    ASSERT_EQ(ExitSuccess, r.status) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> titles;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  ", 0) == 0 && line.rfind("     ", 0) != 0)
            titles.push_back(line.substr(24));
    EXPECT_EQ(titles, std::vector<std::string>({" update by relaycard-cli on " + sim_->slavePath(),
                                                " undo by relaycard-cli on " + sim_->slavePath(),
                                                " apply by relaycard-cli on " + sim_->slavePath()}))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("     before: nothing was known of the card before this write\n"));
    EXPECT_NE(std::string::npos, r.out.find("delay 1234")) << r.out;

    // Undoing the apply again, by its number: the same frame once more.
    sim_->setBlock(Bytes(14, 0x01));
    EXPECT_EQ(undone, writesOf({"undo", "--entry", "3"}, r)) << r.err;
    EXPECT_EQ(CardBlock, sim_->block());
}

// Where nothing was known before a write, undo says so and sends nothing;
// so it does for a card with no history and a damaged history, which no
// write then goes past.
TEST_F(HistoryAgainstCard, UndoRefusesWhatTheHistoryCannotGiveAndADamagedFileStopsWrites)
{
    ProcessResult r;
    EXPECT_TRUE(writesOf({"undo"}, r).empty());
    EXPECT_EQ(ExitBadInput, r.status);
    EXPECT_EQ(r.err, "undo: the history holds no writes to the card on " + sim_->slavePath() +
                         "; nothing was sent\n");

    const std::string file = temps_.write(runOnCard({"poll", "--json"}).out);
    ASSERT_EQ(1u, writesOf({"update", file}, r).size()) << r.err;
    EXPECT_TRUE(writesOf({"undo"}, r).empty());
    EXPECT_EQ(ExitBadInput, r.status);
    EXPECT_NE(std::string::npos, r.err.find("undo: nothing was known of the card before that write (update at "))
        << r.err;
    EXPECT_TRUE(sim_->framesReceived().empty()) << "not even a poll";

    std::ofstream(historyFile()) << "{\"format\": \"relaycard write history\", \"entries\": [";
    const std::string damaged = FileText(historyFile());
    for (const std::vector<std::string>& write :
         {std::vector<std::string>{"update", file}, {"defaults"}, {"set-times", "--signal", "7", "--delay", "40"}}) {
        EXPECT_TRUE(writesOf(write, r).empty()) << write[0];
        EXPECT_EQ(ExitBadInput, r.status) << write[0];
        EXPECT_EQ(r.err.substr(0, 9 + historyFile().size()), "history: " + historyFile()) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("damaged (not valid JSON)"))
            << r.err;
    }
    r = run({"history"});
    EXPECT_EQ(ExitBadInput, r.status);
    EXPECT_EQ(FileText(historyFile()), damaged);
}

// A write whose port never opened leaves no entry to undo, on its own or
// beside a port whose write went out; the history keeps the one that did.
TEST_F(HistoryAgainstCard, AWriteThatNeverLeftLeavesNoEntry)
{
    const std::string missing = state_ / "no-such-adapter";
    const std::string file = temps_.write(runOnCard({"poll", "--json"}).out);
    ProcessResult r;
    for (std::vector<std::string> write :
         {std::vector<std::string>{"update", file}, {"defaults"}, {"set-times", "--signal", "7", "--delay", "40"}}) {
        write.insert(write.begin(), {"--port", missing});
        r = run(write);
        EXPECT_EQ(ExitOpenFailed, r.status) << write[2] << ": " << r.err;
    }
    ASSERT_EQ(1u, writesOf({"--port", missing, "update", file}, r).size()) << r.err;
    EXPECT_EQ(ExitOpenFailed, r.status) << r.err;

    r = run({"--port", sim_->slavePath(), "--port", missing, "history"});
    EXPECT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find(sim_->slavePath() + ": 1 write")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(missing + ": 0 writes")) << r.out;
}
