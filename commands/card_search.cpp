#include "card_search.h"

#include <algorithm>

#include "modbus_frames.h"
#include "open_failure_text.h"
#include "record_view.h"
#include "report_words.h"
#include "settings_document.h"

namespace {

// A cancelled search waits no longer than this before it looks again.
constexpr int SleepSliceMs = 20;

}  // namespace

std::string FindingLine(const CardFinding& finding)
{
    if (finding.outcome != CommandOutcome::Success)
        return {};
    return ProtocolWords(finding.protocol) + std::string(": ") + SettingsLine(finding.settings);
}

std::string FindingSummary(const CardFinding& finding)
{
    if (finding.outcome != CommandOutcome::Success)
        return {};
    return ProtocolName(finding.protocol) + std::string(", confirm ") +
           finding.settings.editText(CardEdit::Signaltimesetting) + " s, delay " +
           finding.settings.editText(CardEdit::SDDelaytime) + " s";
}

std::string FindingCause(const CardFinding& finding)
{
    const CommandReport& report = finding.report;
    if (finding.outcome == CommandOutcome::Success)
        return {};
    if (finding.outcome == CommandOutcome::OpenFailed)
        return OpenFailureCause(report.device, report.openFailure);
    if (report.deviceGone)
        return "the device went away";
    if (report.failure == CommandFailure::ModbusException)
        return ModbusExceptionText(report.modbusException);
    if (report.adapterEcho)
        return AdapterEchoWords;
    if (report.textResult != ResultNoReply)
        if (const std::string attempts = AttemptsWords(report); !attempts.empty())
            return "a reply came but did not pass its checks: " + attempts;
    if (finding.outcome == CommandOutcome::NoReply)
        return "no card answered (" + TriedWords(report) + (report.fixedRate ? "; the port's rate is fixed" : "") +
               ")";
    if (report.failure == CommandFailure::OtherStation)
        return OtherStationWords;
    return "a reply came but did not pass its checks";
}

CardSearch::CardSearch(std::vector<PortAddress> ports, const CRC16& tables, SleepFn sleep, LinkWatch watch,
                       HeldLink held)
    : sleep_(std::move(sleep)), watch_(std::move(watch)), held_(std::move(held))
{
    findings_.resize(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        findings_[i].port = std::move(ports[i]);
    threads_.start(findings_.size(), [this, &tables](std::size_t index) { search(index, tables); });
}

CardSearch::~CardSearch()
{
    cancel();
    threads_.waitAll();
}

void CardSearch::search(std::size_t index, const CRC16& tables)
{
    CardFinding& finding = findings_[index];
    // The held port by what it opens: "COM1" and the device it names are one port.
    const bool held = held_.comm && held_.state && held_.state->PortOpen &&
                      (finding.port == held_.port ||
                       (!held_.port.device().empty() && finding.port.device() == held_.port.device()));
    TRIComm own;
    TRIComm& comm = held ? *held_.comm : own;
    CommandState ownState;
    CommandState& state = held ? *held_.state : ownState;
    if (watch_)
        watch_(index, comm);
    QuietView view;
    CardCommands commands(comm, tables, state, view, [this, &comm](int ms) {
        for (int left = ms; left > 0 && !cancelled(); left -= SleepSliceMs) {
            const int slice = std::min(left, SleepSliceMs);
            if (sleep_)
                sleep_(slice);
            else
                comm.Wait(slice);  // watches the port, as the commands' own waits do
        }
    });
    if (!cancelled()) {
        finding.outcome = held ? commands.PollHeld() : commands.Poll(finding.port);
        finding.protocol = commands.AnsweredBy();
        finding.settings = view.record;
        finding.report = commands.Report();
    }
    if (cancelled())
        finding.outcome = CommandOutcome::NoReply;  // cut short: nothing it found counts
    ++done_;
}
