#include "card_search.h"

#include <algorithm>
#include <system_error>

#include "record_view.h"
#include "settings_document.h"

namespace {

// A cancelled search waits no longer than this before it looks again.
constexpr int SleepSliceMs = 20;

}  // namespace

std::string FindingLine(const CardFinding& finding)
{
    if (finding.outcome != CommandOutcome::Success)
        return {};
    const bool text = finding.protocol == CardProtocol::Text;
    return (text ? "text protocol at 2400 baud: " : "Modbus RTU at 9600 baud: ") + SettingsLine(finding.settings);
}

std::string FindingSummary(const CardFinding& finding)
{
    if (finding.outcome != CommandOutcome::Success)
        return {};
    const bool text = finding.protocol == CardProtocol::Text;
    return std::string(text ? "text protocol" : "Modbus RTU") + ", confirm " +
           finding.settings.editText(CardEdit::Signaltimesetting) + " s, delay " +
           finding.settings.editText(CardEdit::SDDelaytime) + " s";
}

CardSearch::CardSearch(std::vector<PortAddress> ports, const CRC16& tables, SleepFn sleep)
    : sleep_(std::move(sleep))
{
    findings_.resize(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        findings_[i].port = std::move(ports[i]);
    threads_.reserve(findings_.size());
    for (std::size_t i = 0; i < findings_.size(); ++i) {
        try {
            threads_.emplace_back(&CardSearch::search, this, i, std::cref(tables));
        } catch (const std::system_error&) {
            search(i, tables);  // out of threads: this port here, the rest still in parallel
        }
    }
}

CardSearch::~CardSearch()
{
    cancel();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void CardSearch::search(std::size_t index, const CRC16& tables)
{
    CardFinding& finding = findings_[index];
    TRIComm comm;
    CommandState state;
    QuietView view(finding.port);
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
        finding.outcome = commands.Poll();
        finding.protocol = commands.AnsweredBy();
        finding.settings = view.record;
    }
    if (cancelled())
        finding.outcome = CommandOutcome::NoReply;  // cut short: nothing it found counts
    ++done_;
}
