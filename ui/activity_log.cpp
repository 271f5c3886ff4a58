#include "activity_log.h"

#include "modbus_frames.h"
#include "open_failure_text.h"
#include "results.h"
#include "trace_lines.h"

void ActivityLog::watch(TRIComm& comm)
{
    comm.SetTrace([this](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
        add(TraceLine(std::chrono::system_clock::now(), direction, bytes, count));
    });
    comm.SetOpenTrace([this](const std::string& device, int baud, const ModemLines& lines, TRIComm::OpenKind kind,
                             const std::string& security) {
        add(OpenTraceLine(std::chrono::system_clock::now(), device, baud, lines, kind, security));
    });
    comm.SetCloseTrace([this](const std::string& device, bool gone) {
        note("CLOSE " + device + (gone ? ", the device went away" : ""));
    });
}

void ActivityLog::note(const std::string& text)
{
    add(TraceStamp(std::chrono::system_clock::now()) + " " + text);
}

void ActivityLog::add(std::string line)
{
    lines_.push_back(std::move(line));
    if (lines_.size() > Kept)
        lines_.pop_front();
    ++added_;
}

void ActivityLog::clear()
{
    lines_.clear();
    cleared_ = added_;
}

std::vector<std::string> ActivityLog::since(std::size_t& seen) const
{
    if (seen < cleared_)
        seen = cleared_;
    const std::size_t fresh = std::min(added_ - seen, lines_.size());
    seen = added_;
    return {lines_.end() - static_cast<std::ptrdiff_t>(fresh), lines_.end()};
}

std::string ActivityLog::text() const
{
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

std::vector<std::string> ReportNotes(const CommandReport& report)
{
    std::vector<std::string> notes;
    if (report.deviceGone)
        notes.push_back("device disconnected: " + report.device);
    if (report.outcome == CommandOutcome::OpenFailed)
        notes.push_back(OpenFailureText(report.device, report.openFailure));
    if (report.modbusException != 0)
        notes.push_back(ModbusExceptionText(report.modbusException));
    if (report.fixedRate)
        notes.push_back(std::string("the Modbus RTU attempt was not made: it needs 9600 baud, and a ") +
                        SchemePrefix(report.scheme, report.tls) + " port runs at the device server's fixed rate");
    if (report.adapterEcho)
        notes.push_back("the reply began with the request's own bytes: the adapter echoes what it sends");
    if (report.answeredBy == CardProtocol::Text)
        notes.push_back("answered in the text protocol at 2400 baud");
    else if (report.answeredBy == CardProtocol::Modbus)
        notes.push_back("answered in Modbus RTU at 9600 baud");
    else if (report.textResult != CommandReport::NotTried && report.modbusResult != CommandReport::NotTried)
        notes.push_back(std::string("text protocol: ") + ResultName(report.textResult) +
                        "; Modbus RTU: " + ResultName(report.modbusResult));
    return notes;
}
