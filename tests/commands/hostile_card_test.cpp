// A hostile card and adapter on a real pty (noise, the adapter's echo, lying
// headers, a wrong function code, a hang-up half-way through a reply, a
// stream without end, slow bytes), Poll and Update All run through the
// command flow that the window and the CLI share, once with the CLI's
// default timing and once with the window's fixed one (--paced). Each row
// gives one verdict in both: the same bytes, the same outcome.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "card_commands.h"
#include "card_simulator.h"
#include "recording_view.h"

namespace {

struct Card {
    std::vector<Fault> faults;
    bool text = true;
    bool modbus = true;
};

// What an operator gets: the outcome, the status line, and what the report
// adds (the adapter's echo, a device gone).
struct Verdict {
    CommandOutcome outcome;
    std::string status;
    bool echo = false;
    bool gone = false;
    bool operator==(const Verdict& o) const
    {
        return outcome == o.outcome && status == o.status && echo == o.echo && gone == o.gone;
    }
};

std::ostream& operator<<(std::ostream& out, const Verdict& v)
{
    static const char* const names[] = {"Success", "OpenFailed", "NoReply", "Failed", "BadInput", "PortClosed"};
    return out << names[static_cast<int>(v.outcome)] << " \"" << v.status << "\"" << (v.echo ? " echo" : "")
               << (v.gone ? " gone" : "");
}

const Verdict Polled{CommandOutcome::Success, "POLLING SUCCESS"};
const Verdict Updated{CommandOutcome::Success, "UPDATE SUCCESS"};
const Verdict PollChecksum{CommandOutcome::Failed, "POLLING checksum error FAIL"};
const Verdict UpdateRefused{CommandOutcome::Failed, "Return data over range FAIL"};

Verdict With(Verdict verdict, bool echo, bool gone)
{
    verdict.echo = echo;
    verdict.gone = gone;
    return verdict;
}

struct HostileRow {
    const char* name;
    Card card;
    Verdict poll;
    Verdict update;
};

const std::vector<HostileRow>& Rows()
{
    static const std::vector<HostileRow> rows = {
        {"a sound card", {}, Polled, Updated},
        {"garbage around each reply", {{Fault::Garbage}}, {CommandOutcome::Failed, ""}, UpdateRefused},
        {"the adapter's echo before each reply", {{Fault::AdapterEcho}}, With(PollChecksum, true, false),
         With(UpdateRefused, true, false)},
        {"the adapter's echo and no card", {{Fault::EchoOnly}}, With(PollChecksum, true, false),
         With(UpdateRefused, true, false)},
        {"a length field and a byte count that lie", {{Fault::LyingLength}}, Polled, Updated},
        {"Modbus card: a byte count that lies", {{Fault::LyingLength}, false}, Polled, Updated},
        {"Modbus card: a wrong function code", {{Fault::WrongFunction}, false}, Polled, UpdateRefused},
        {"a hang-up half-way through the reply", {{Fault::HangUpMidReply}}, With(PollChecksum, false, true),
         With(UpdateRefused, false, true)},
        {"Modbus card: a hang-up half-way through the reply", {{Fault::HangUpMidReply}, false},
         With(PollChecksum, false, true), With(UpdateRefused, false, true)},
        {"a stream without end", {{Fault::EndlessStream}}, PollChecksum, UpdateRefused},
        {"slow bytes", {{Fault::SlowBytes}}, Polled, Updated},
        {"Modbus card: slow bytes", {{Fault::SlowBytes}, false}, Polled, Updated},
        // The card answered: a silent Modbus side does not make that "no reply".
        {"a text reply that fails its checks, no Modbus answer",
         {{Fault::BadChecksum, Fault::RejectSets}, true, false},
         {CommandOutcome::Failed, "No data Return!"}, {CommandOutcome::Failed, "No data Return!"}},
    };
    return rows;
}

// The window's stand-in, on the card's own pty.
class DeviceView : public RecordingView {
public:
    explicit DeviceView(std::string device) : device_(std::move(device)) {}
    PortAddress portAddress() const { return PortAddress::Device(device_); }

private:
    std::string device_;
};

enum class Command { Poll, UpdateAll };

// One command on a fresh card paced at the line's rate, with the link's own
// waits (which watch for a hang-up), as both front ends run it.
Verdict RunOnce(const Card& card, Command command, ReplyWait wait)
{
    SimulatorOptions options;
    options.faults = std::set<Fault>(card.faults.begin(), card.faults.end());
    options.text = card.text;
    options.modbus = card.modbus;
    CardSimulator sim(options);
    if (!sim.start())
        return {CommandOutcome::OpenFailed, "no pty"};
    CRC16 tables;
    LoadCrcTables(tables);
    TRIComm comm;
    CommandState state;
    DeviceView view(sim.slavePath());
    view.setTimes("3", "30");
    CardCommands commands(comm, tables, state, view);
    commands.SetReplyWait(wait);
    const CommandOutcome outcome =
        command == Command::Poll ? commands.Poll(view.portAddress()) : commands.UpdateAll(view.portAddress());
    return {outcome, view.status, commands.Report().adapterEcho, commands.Report().deviceGone};
}

struct RowRun {
    Verdict poll[2];
    Verdict update[2];
};

RowRun RunRow(const HostileRow& row)
{
    RowRun run;
    const ReplyWait waits[2] = {ReplyWait::Early, ReplyWait::Fixed};
    for (int i = 0; i < 2; ++i) {
        run.poll[i] = RunOnce(row.card, Command::Poll, waits[i]);
        run.update[i] = RunOnce(row.card, Command::UpdateAll, waits[i]);
    }
    return run;
}

}  // namespace

// Rows run two at a time, each on cards of its own: the runs wait on
// deadlines, not on the processor, but a card starved of it for long would
// miss them.
TEST(HostileCard, EveryRowGivesOneVerdictInBothTimings)
{
    constexpr std::size_t AtOnce = 2;
    const std::vector<HostileRow>& rows = Rows();
    const std::size_t count = rows.size();
    std::vector<RowRun> runs(count);
    for (std::size_t first = 0; first < count; first += AtOnce) {
        std::vector<std::future<RowRun>> batch;
        for (std::size_t i = first; i < count && i < first + AtOnce; ++i)
            batch.push_back(std::async(std::launch::async, RunRow, std::cref(rows[i])));
        for (std::size_t i = 0; i < batch.size(); ++i)
            runs[first + i] = batch[i].get();
    }
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].poll, runs[i].poll[0]) << "Poll, default timing";
        EXPECT_EQ(rows[i].poll, runs[i].poll[1]) << "Poll, --paced";
        EXPECT_EQ(rows[i].update, runs[i].update[0]) << "Update All, default timing";
        EXPECT_EQ(rows[i].update, runs[i].update[1]) << "Update All, --paced";
    }
}
