// What each exchange asks of the link: its request, its sleep before the
// read and its read limit. A card answers in its own time; a shorter sleep or
// a smaller limit passes every test of the replies and fails on a real card.
//
// Seen from outside the exchange: the request and the read through the link's
// trace, the sleep through the sleep it is handed. The card pads every reply
// with more bytes than any read takes, so a read returns exactly its limit.
#include <functional>

#include "results.h"
#include "sim_fixture.h"

namespace {

struct TimingRow {
    const char* exchange;
    int baud;
    std::function<int(TRIComm&, const CRC16&, const SleepFn&)> run;
    const char* request;  // hex
    int sleepMs;
    int readLimit;
};

// The window's first values with the edits "3" and "30", as Update All parses them.
int RunUpdateText(TRIComm& comm, const CRC16&, const SleepFn& sleep)
{
    return UpdateText(comm, CardRecord(), 3, 30, sleep).result;
}
int RunUpdateModbus(TRIComm& comm, const CRC16& tables, const SleepFn& sleep)
{
    ModbusBuffers buffers;
    return UpdateModbus(comm, tables, buffers, CardRecord(), 3, 30, sleep).result;
}
int RunPollModbus(TRIComm& comm, const CRC16& tables, const SleepFn& sleep)
{
    ModbusBuffers buffers;
    CardRecord record;
    return PollModbus(comm, tables, buffers, record, sleep).result;
}

const TimingRow Rows[] = {
    {"PollText", 2400, [](TRIComm& c, const CRC16&, const SleepFn& s) { CardRecord r; return PollText(c, r, s).result; },
     "7E 30 30 50 30 30 33 41 4C 4C", 800, 30},
    {"UpdateText", 2400, RunUpdateText,
     "7E 30 30 53 30 31 38 41 4C 4C 00 01 02 03 01 03 00 1E 00 00 FF FE 80 0C B1", 800, 25},
    {"RestoreDefaults", 2400, [](TRIComm& c, const CRC16&, const SleepFn& s) { return RestoreDefaults(c, s).result; },
     "7E 30 30 53 30 30 33 44 45 46", 800, 15},
    {"SetInputSignalTime", 2400,
     [](TRIComm& c, const CRC16&, const SleepFn& s) { return SetInputSignalTime(c, 3, s).result; },
     "7E 30 30 53 30 30 35 49 53 54 33 33", 300, 12},
    {"SetShutdownDelay", 2400,
     [](TRIComm& c, const CRC16&, const SleepFn& s) { return SetShutdownDelay(c, 30, s).result; },
     "7E 30 30 53 30 30 38 53 44 54 30 30 33 30 C3", 300, 20},
    {"PollModbus", 9600, RunPollModbus, "01 03 03 09 00 0C 95 89", 300, 29},
    {"UpdateModbus", 9600, RunUpdateModbus,
     "01 10 03 09 00 0C 18 00 00 00 01 00 02 00 03 00 00 00 00 00 03 00 1E 00 00 00 00 FF FE 80 0C E1 41", 500,
     8},
};

}  // namespace

TEST_F(SimulatorTest, EachExchangeAsksTheLinkForItsRequestSleepAndReadLimit)
{
    startCard(Unpaced({Fault::LongReply}));
    for (const TimingRow& row : Rows) {
        SCOPED_TRACE(row.exchange);
        std::vector<std::string> sent;
        std::vector<int> readCounts;
        std::vector<int> sleeps;
        comm.SetTrace([&](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
            if (direction == TRIComm::Direction::Sent)
                sent.push_back(HexString(bytes, static_cast<std::size_t>(count)));
            else if (direction == TRIComm::Direction::Received)
                readCounts.push_back(count);
        });
        openAt(row.baud);
        // The sleep really happens, so the exchange runs as it would on a card.
        const int result = row.run(comm, tables, [&](int ms) {
            sleeps.push_back(ms);
            SleepMs(ms);
        });
        comm.Close();

        EXPECT_EQ(result, ResultSuccess);
        EXPECT_EQ(sent, std::vector<std::string>{row.request});
        EXPECT_EQ(sleeps, std::vector<int>{row.sleepMs});
        // More bytes were waiting than the read took: what it took is its limit.
        EXPECT_EQ(readCounts, std::vector<int>{row.readLimit});
    }
}
