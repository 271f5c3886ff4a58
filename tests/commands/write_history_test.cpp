// The history of writes: its format, its bound per card, what an entry can
// write back, two programs adding to it at once, and many ports of one.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "card_record.h"
#include "scratch.h"
#include "write_history.h"
#include "write_history_file.h"

namespace {

HistoryEntry Entry(const std::string& card, int number, HistoryEntry known = {})
{
    known.card = card;
    known.port = card;
    known.time = "2026-12-18 14:02:" + std::to_string(10 + number % 50);
    known.program = "relaycard-cli";
    known.write = "update " + std::to_string(number);
    return known;
}

CardRecord OddCard()
{
    CardRecord card;
    card.selectPosition(CardList::RL2_Status, 3);
    card.setEditText(CardEdit::SDDelaytime, "222");
    card.setTicked(1, 9, true);  // a hidden summary condition
    return card;
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The state folder of these tests, set as a user's would be.
class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }
    std::string path() const { return folder / "relaycard/write-history.json"; }

    scratch::Folder folder{"history"};
};

}  // namespace

// Each kind of knowledge survives the file as it was kept, and writes back
// exactly those values; nothing known stays nothing.
TEST(WriteHistory, EntriesSurviveTheFileAndWriteBackWhatWasKnown)
{
    const CardRecord odd = OddCard();
    const std::vector<HistoryEntry> kept = {Entry("/dev/ttyS0", 1, KnownSettings(odd)),
                                            Entry("/dev/ttyS0", 2, KnownTimes(odd)),
                                            Entry("rfc2217://host:4001", 3)};
    std::vector<HistoryEntry> read;
    ASSERT_EQ(ParseHistory(HistoryText(kept), read), "");
    ASSERT_EQ(read.size(), 3u);

    CardRecord restored;
    ASSERT_EQ(RestoreInto(read[0], restored), "");
    EXPECT_EQ(SettingsToJson(restored), SettingsToJson(odd));

    CardRecord timesOnly;
    ASSERT_EQ(RestoreInto(read[1], timesOnly), "");
    EXPECT_EQ(timesOnly.editText(CardEdit::SDDelaytime), "222");
    EXPECT_EQ(timesOnly.selectedPosition(CardList::RL2_Status), CardRecord().selectedPosition(CardList::RL2_Status))
        << "the times alone go back";
    EXPECT_EQ(BeforeText(read[1]), "input_signal_time: 3, shutdown_delay: 222 (the times alone)");

    CardRecord untouched = odd;
    EXPECT_EQ(RestoreInto(read[2], untouched),
              "nothing was known of the card before that write (update 3 at 2026-12-18 14:02:13); there is "
              "nothing to write back");
    EXPECT_EQ(SettingsToJson(untouched), SettingsToJson(odd));
    EXPECT_TRUE(read[2].before.is_null());
    EXPECT_EQ(BeforeText(read[2]), "nothing was known of the card before this write");
    EXPECT_EQ(EntryTitle(read[0]), "2026-12-18 14:02:11 update 1 by relaycard-cli on /dev/ttyS0");
}

// A text that is not a history is refused with why, and the entries held stay.
TEST(WriteHistory, ADamagedTextIsRefusedWithWhy)
{
    const std::string good = HistoryText({Entry("/dev/ttyS0", 1)});
    std::string wrongKnown = good;
    wrongKnown.replace(wrongKnown.find("\"nothing\""), 9, "\"maybe\"");
    std::string settingsWithoutValues = good;
    settingsWithoutValues.replace(settingsWithoutValues.find("\"nothing\""), 9, "\"settings\"");
    const struct {
        std::string text;
        std::string why;
    } rows[] = {
        {"{\"format\": \"relaycard write history\", \"version\": 1, \"entries\": [", "not valid JSON"},
        {good.substr(0, good.size() / 2), "not valid JSON"},
        {"[]", "not a relaycard write history"},
        {"{\"format\": \"relaycard write history\", \"version\": 2, \"entries\": []}",
         "a version of the history this program does not know"},
        {"{\"format\": \"relaycard write history\", \"version\": 1}", "no list of entries"},
        {"{\"format\": \"relaycard write history\", \"version\": 1, \"entries\": [{\"card\": 1}]}",
         "entry 1: missing or malformed fields"},
        {wrongKnown, "entry 1: \"known\" is \"maybe\""},
        {settingsWithoutValues, "entry 1: \"before\" does not fit \"known\": \"settings\""},
    };
    for (const auto& row : rows) {
        std::vector<HistoryEntry> held = {Entry("/dev/ttyUSB0", 9)};
        EXPECT_EQ(ParseHistory(row.text, held), row.why) << row.text;
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].write, "update 9");
    }
}

// The last HistoryPerCard writes of each card are kept, whatever the others do.
TEST(WriteHistory, EachCardKeepsItsLastHundredWrites)
{
    std::vector<HistoryEntry> entries;
    for (int number = 1; number <= 130; ++number) {
        AddToHistory(entries, Entry("/dev/ttyS0", number));
        if (number % 10 == 0)
            AddToHistory(entries, Entry("/dev/ttyS1", number));
    }
    const auto first = CardHistory(entries, "/dev/ttyS0");
    ASSERT_EQ(first.size(), HistoryPerCard);
    EXPECT_EQ(first.front().write, "update 130") << "newest first";
    EXPECT_EQ(first.back().write, "update 31");
    EXPECT_EQ(CardHistory(entries, "/dev/ttyS1").size(), 13u);
    EXPECT_TRUE(CardHistory(entries, "/dev/ttyS2").empty());
}

// The file is kept in the user's state folder; "COM1" and the device it
// names are one card.
TEST_F(HistoryFileTest, KeptInTheStateFolderKeyedByTheResolvedPort)
{
    // A link to the device, as /dev/serial/by-id/ has them, is the device too.
    const std::string link = folder / "by-id-link";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    setenv("RELAYCARD_COM7", link.c_str(), 1);
    EXPECT_EQ(HistoryCard(PortAddress::Com(7)), "/dev/null");
    unsetenv("RELAYCARD_COM7");
    EXPECT_EQ(HistoryCard(PortAddress::Device("/dev/null")), "/dev/null");
    std::string problem;
    EXPECT_EQ(WriteHistoryPath(problem), path());

    std::vector<HistoryEntry> entries;
    ASSERT_EQ(ReadHistory(entries), "") << "no file yet is an empty history";
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(RecordWrite(Entry("/dev/ttyS0", 1, KnownSettings(OddCard()))), "");
    ASSERT_EQ(ReadHistory(entries), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].known, KnownBefore::Settings);
    EXPECT_FALSE(FileText(path()).empty());
}

// A damaged file is said to be damaged, and left as it is.
TEST_F(HistoryFileTest, ADamagedFileIsReportedAndNotOverwritten)
{
    ASSERT_EQ(RecordWrite(Entry("/dev/ttyS0", 1)), "");
    const std::string damaged = FileText(path()).substr(0, 40);
    std::ofstream(path()) << damaged;
    const std::string why = RecordWrite(Entry("/dev/ttyS0", 2));
    EXPECT_EQ(why, path() + ": damaged (not valid JSON); it is left as it is: move it aside to keep a new history");
    std::vector<HistoryEntry> entries;
    EXPECT_EQ(ReadHistory(entries), path() + ": damaged (not valid JSON); it is left as it is");
    EXPECT_EQ(FileText(path()), damaged);
}

// Two programs adding at once: every entry of both is there, the file whole.
TEST_F(HistoryFileTest, TwoProgramsWritingAtOnceLoseNothing)
{
    constexpr int Each = 60;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> writers;
    for (const char* card : {"/dev/ttyS0", "/dev/ttyS1"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Both start together, when the test closes the pipe.
            char go;
            close(ready[1]);
            (void)!read(ready[0], &go, 1);
            for (int number = 1; number <= Each; ++number)
                if (!RecordWrite(Entry(card, number, KnownSettings(OddCard()))).empty())
                    _exit(1);
            _exit(0);
        }
        writers.push_back(pid);
    }
    close(ready[0]);
    close(ready[1]);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<HistoryEntry> entries;
    ASSERT_EQ(ReadHistory(entries), "");
    for (const char* card : {"/dev/ttyS0", "/dev/ttyS1"}) {
        std::set<std::string> writes;
        for (const HistoryEntry& entry : CardHistory(entries, card))
            writes.insert(entry.write);
        EXPECT_EQ(writes.size(), static_cast<std::size_t>(Each)) << card;
    }
}

// Many ports of one program writing at once (a site): each writer returns
// only once its own entry is in the file, and a file that cannot take the
// entries tells every writer why, with none left waiting.
TEST_F(HistoryFileTest, WritersOfOneProgramAtOnceEachFindTheirEntryKept)
{
    constexpr int Writers = 24;
    const auto allAtOnce = [](auto write) {
        std::vector<std::string> said(Writers);
        std::vector<std::thread> threads;
        for (int number = 0; number < Writers; ++number)
            threads.emplace_back([&, number] { said[number] = write(number); });
        for (std::thread& thread : threads)
            thread.join();
        return said;
    };
    const auto card = [](int number) { return "/dev/ttyUSB" + std::to_string(number); };

    const auto kept = allAtOnce([&](int number) -> std::string {
        if (std::string why = RecordWrite(Entry(card(number), number, KnownSettings(OddCard()))); !why.empty())
            return why;
        std::vector<HistoryEntry> entries;
        if (std::string why = ReadHistory(entries); !why.empty())
            return why;
        return CardHistory(entries, card(number)).size() == 1 ? "" : "returned before its entry was kept";
    });
    EXPECT_EQ(kept, std::vector<std::string>(Writers, ""));
    std::vector<HistoryEntry> entries;
    ASSERT_EQ(ReadHistory(entries), "");
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(Writers));

    const std::string damaged = FileText(path()).substr(0, 40);
    std::ofstream(path()) << damaged;
    const auto refused = allAtOnce([&](int number) { return RecordWrite(Entry(card(number), number)); });
    EXPECT_EQ(refused, std::vector<std::string>(Writers, path() + ": damaged (not valid JSON); it is left as it is: "
                                                                  "move it aside to keep a new history"));
    EXPECT_EQ(FileText(path()), damaged);
}
