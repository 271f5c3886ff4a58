// Exchanges whose read ends when the reply is complete (ReplyWait::Early)
// against the fixed timing: the same results from the same card, whatever
// the card does wrong; the same deadline for a card that answers late or not
// at all; and surplus still drained before the next exchange.
#include <chrono>
#include <functional>

#include "results.h"
#include "sim_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

using Exchange = std::function<int(TRIComm&, const CRC16&, const SleepFn&, ReplyWait)>;

struct ExchangeRow {
    const char* name;
    int baud;
    Exchange run;
    int deadlineMs;  // the fixed sleep plus 10 ms a byte of the read limit
};

const ExchangeRow Exchanges[] = {
    {"PollText", 2400,
     [](TRIComm& c, const CRC16&, const SleepFn& s, ReplyWait w) {
         CardRecord r;
         return PollText(c, r, s, w).result;
     },
     800 + 300},
    {"UpdateText", 2400,
     [](TRIComm& c, const CRC16&, const SleepFn& s, ReplyWait w) { return UpdateText(c, EditedRecord(), 3, 30, s, w).result; },
     800 + 250},
    {"RestoreDefaults", 2400, [](TRIComm& c, const CRC16&, const SleepFn& s, ReplyWait w) { return RestoreDefaults(c, s, w).result; },
     800 + 150},
    {"SetInputSignalTime", 2400,
     [](TRIComm& c, const CRC16&, const SleepFn& s, ReplyWait w) { return SetInputSignalTime(c, 7, s, w).result; }, 300 + 120},
    {"SetShutdownDelay", 2400,
     [](TRIComm& c, const CRC16&, const SleepFn& s, ReplyWait w) { return SetShutdownDelay(c, 1234, s, w).result; }, 300 + 200},
    {"PollModbus", 9600,
     [](TRIComm& c, const CRC16& t, const SleepFn& s, ReplyWait w) {
         ModbusBuffers b;
         CardRecord r;
         return PollModbus(c, t, b, r, s, w).result;
     },
     300 + 290},
    {"UpdateModbus", 9600,
     [](TRIComm& c, const CRC16& t, const SleepFn& s, ReplyWait w) {
         ModbusBuffers b;
         return UpdateModbus(c, t, b, EditedRecord(), 3, 30, s, w).result;
     },
     500 + 80},
};

const ExchangeRow& Row(const std::string& name)
{
    for (const ExchangeRow& row : Exchanges)
        if (name == row.name)
            return row;
    throw std::invalid_argument(name);
}

struct ExchangeRun {
    int result = -1;
    std::vector<Bytes> sent;
    Bytes received;
    Bytes drained;
};

}  // namespace

class EarlyReplyTest : public SimulatorTest {
protected:
    ExchangeRun run(const ExchangeRow& row, ReplyWait wait, const SleepFn& sleep = QuickSleep)
    {
        ExchangeRun out;
        comm.SetTrace([&](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
            const Bytes frame(bytes, bytes + count);
            if (direction == TRIComm::Direction::Sent)
                out.sent.push_back(frame);
            else if (direction == TRIComm::Direction::Received)
                out.received.insert(out.received.end(), frame.begin(), frame.end());
            else
                out.drained.insert(out.drained.end(), frame.begin(), frame.end());
        });
        EXPECT_TRUE(comm.Open(PortAddress::Device(card->slavePath()), row.baud));
        out.result = row.run(comm, tables, sleep, wait);
        comm.Close();
        comm.SetTrace(nullptr);
        return out;
    }

    // Either read may end while the card is still sending: a long reply's
    // surplus, noise behind the reply, or what lies past the read limit.
    // Each run starts with a drain, but on this shared machine the card's
    // thread can stall past the drain's 10 ms of quiet; so the card is let
    // finish (40 bytes at 2400 baud take 167 ms).
    static void settle(const std::set<Fault>& faults)
    {
        for (Fault slow : {Fault::LongReply, Fault::Garbage, Fault::SplitReply})
            if (faults.count(slow)) {
                SleepMs(250);
                return;
            }
    }
};

// Every exchange against a card at the line's rate, well and with each fault
// of its protocol (the fixed sleeps shortened: the card answers while the
// fixed read waits, which is all the comparison needs): the early read gets the fixed timing's result from the
// same request, and the bytes it took are the fixed read's (the fixed read may
// have taken surplus behind the reply, up to its limit, which no check reads).
TEST_F(EarlyReplyTest, SameResultsAndBytesAsTheFixedTiming)
{
    const std::vector<std::set<Fault>> textFaults = {
        {}, {Fault::SplitReply}, {Fault::LongReply}, {Fault::Garbage}, {Fault::BadChecksum},
        {Fault::BadHeader}, {Fault::ShortReply}, {Fault::RejectSets}};
    const std::vector<std::set<Fault>> modbusFaults = {
        {}, {Fault::SplitReply}, {Fault::LongReply}, {Fault::Garbage}, {Fault::ModbusException},
        {Fault::ModbusBadCrc}, {Fault::ModbusWrongStation}, {Fault::ModbusWrongEcho}};
    startCard(SimulatorOptions{});
    for (const ExchangeRow& row : Exchanges) {
        for (const std::set<Fault>& faults : row.baud == 2400 ? textFaults : modbusFaults) {
            SCOPED_TRACE(std::string(row.name) + " with " +
                         (faults.empty() ? "no fault" : CardSimulator::FaultName(*faults.begin())));
            card->setFaults(faults);
            card->setBlock(CardBlock);
            const ExchangeRun fixed = run(row, ReplyWait::Fixed);
            settle(faults);
            card->setBlock(CardBlock);
            const ExchangeRun early = run(row, ReplyWait::Early);
            settle(faults);

            EXPECT_EQ(fixed.result, early.result) << ResultName(fixed.result) << " / " << ResultName(early.result);
            EXPECT_EQ(fixed.sent, early.sent);
            ASSERT_LE(early.received.size(), fixed.received.size()) << HexString(early.received);
            EXPECT_EQ(Bytes(fixed.received.begin(), fixed.received.begin() + static_cast<long>(early.received.size())),
                      early.received);
        }
    }
}

// A long reply's surplus stays on the line when the early read ends; the next
// exchange drains it first and is not fooled by it.
TEST_F(EarlyReplyTest, SurplusIsDrainedBeforeTheNextExchange)
{
    // Unpaced: the whole surplus is on the line when the first read ends.
    startCard(Unpaced({Fault::LongReply}));
    card->setBlock(CardBlock);
    comm.Open(PortAddress::Device(card->slavePath()), 2400);
    Bytes drained;
    comm.SetTrace([&](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
        if (direction == TRIComm::Direction::Drained)
            drained.insert(drained.end(), bytes, bytes + count);
    });
    CardRecord record;
    EXPECT_EQ(ResultSuccess, PollText(comm, record, NoSleep, ReplyWait::Early).result);
    EXPECT_TRUE(drained.empty());
    // The card now refuses: only the drain keeps the surplus acknowledgements
    // from passing for the refusal's answer.
    card->setFaults({Fault::LongReply, Fault::RejectSets});
    EXPECT_EQ(ResultRejected, RestoreDefaults(comm, NoSleep, ReplyWait::Early).result);
    Bytes surplus;
    for (int i = 0; i < 4; ++i)
        for (char c : std::string("~00D0011"))
            surplus.push_back(static_cast<std::uint8_t>(c));
    ASSERT_GE(drained.size(), surplus.size());
    EXPECT_EQ(surplus, Bytes(drained.begin(), drained.begin() + static_cast<long>(surplus.size())));
}

// A card that answers after the fixed sleep but inside the deadline is read,
// one that starts just after it gets no reply, with either timing; and no
// exchange gives up on a card before the deadline.
TEST_F(EarlyReplyTest, TheDeadlineIsTheFixedTimings)
{
    const struct {
        const char* exchange;
        int latencyMs;
        int result;
    } rows[] = {
        // The card's thread is never early, only late: a reply due just after
        // the sleep (300 ms, 800 ms) and sent in one write leaves the rest of
        // the read (290 ms, 300 ms) as margin for a card thread held off the
        // CPU, which 22 paced bytes ending near the deadline did not.
        {"PollModbus", 330, ResultSuccess},
        {"PollModbus", 720, ResultNoReply},
        {"PollText", 830, ResultSuccess},
        {"PollText", 1250, ResultNoReply},
    };
    for (const auto& row : rows) {
        const ExchangeRow& exchange = Row(row.exchange);
        for (ReplyWait wait : {ReplyWait::Fixed, ReplyWait::Early}) {
            SCOPED_TRACE(std::string(row.exchange) + ", latency " + std::to_string(row.latencyMs) + " ms, " +
                         (wait == ReplyWait::Fixed ? "fixed" : "early"));
            SimulatorOptions options = Unpaced();
            options.latencyMs = row.latencyMs;
            startCard(options);
            const auto start = Clock::now();
            const ExchangeRun done = run(exchange, wait, SleepMs);
            const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            EXPECT_EQ(row.result, done.result) << ResultName(done.result) << " after " << tookMs << " ms";
            // Lower bounds only: an answer is not taken before it comes, and
            // a silent line is waited on to the deadline.
            EXPECT_GE(tookMs, row.result == ResultSuccess ? row.latencyMs : exchange.deadlineMs);
        }
    }
}
