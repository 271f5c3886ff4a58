#include "port_session.h"

#include <algorithm>
#include <chrono>

#include "exit_codes.h"
#include "interrupt_report.h"
#include "modbus_frames.h"
#include "open_failure_text.h"
#include "report_words.h"
#include "request_kind.h"
#include "trace_lines.h"
#include "write_history_file.h"

PortSession::PortSession(const PortAddress& port, const CRC16& tables, std::ostream& out, std::ostream& err,
                         std::ostream* trace)
    : port_(port), out_(out), err_(err), view_(port, err),
      commands_(comm_, tables, state_, view_)
{
    // Each write is counted before it goes out, so an interrupt that comes
    // while it is on its way still names it, and so does a port lost while
    // it leaves (the card may have read it before the hang-up).
    comm_.SetBeforeSend([this](const std::uint8_t* bytes, int count) {
        NoteRequestSent(bytes, count);
        if (KindOfRequest(bytes, count) != RequestKind::Other)
            ++writesSent_;
    });
    comm_.SetTrace([this, trace](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
        if (direction != TRIComm::Direction::Sent && heard_.size() < 256)
            heard_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::min(count, 256)));
        if (trace)
            *trace << TraceLine(std::chrono::system_clock::now(), direction, bytes, count) << std::endl;
    });
    if (trace) {
        comm_.SetOpenTrace([trace](const std::string& device, int baud, const ModemLines& lines,
                                   TRIComm::OpenKind kind, const std::string& security) {
            *trace << OpenTraceLine(std::chrono::system_clock::now(), device, baud, lines, kind, security)
                   << std::endl;
        });
    }
}

int PortSession::finish(const CommandReport& report)
{
    if (report.deviceGone)
        err_ << disconnectLine(report) << std::endl;
    if (const std::string attempts = attemptsLine(report); !attempts.empty())
        err_ << attempts << std::endl;
    if (report.adapterEcho)
        err_ << AdapterEchoAdvice << std::endl;
    if (report.failure == CommandFailure::OpenFailed) {
        err_ << openFailureLine(report) << std::endl;
        return ExitCodeOf(report.outcome);
    }
    // The text attempt's own failure stays when the Modbus one was not made.
    if (report.failure == CommandFailure::ModbusException)
        err_ << ModbusExceptionText(report.modbusException) << view_.deviceNote() << std::endl;
    else if (report.failure == CommandFailure::OtherStation)
        err_ << "failed: " << OtherStationWords << view_.deviceNote() << std::endl;
    if (const std::string raw = rawServerLine(report); !raw.empty())
        err_ << raw << std::endl;
    if (const std::string fixedRate = FactWords(report, ReportFact::FixedRate); !fixedRate.empty())
        err_ << fixedRate << " (rfc2217:// sets the rate)" << std::endl;
    return ExitCodeOf(report.outcome);
}

void PortSession::sayIfAcknowledgementLost(int status, const char* taken, const char* check)
{
    if (status == ExitNoReply && writesSent_ > 0)
        err_ << "no acknowledgement came, but the write was sent: the card may have " << taken << "; " << check
             << std::endl;
}

std::string PortSession::rawServerLine(const CommandReport& report) const
{
    if (report.outcome == CommandOutcome::Success || report.scheme != PortScheme::RawTcp)
        return {};
    // IAC, then WILL, WONT, DO, DONT or SB: a Telnet server's opening words.
    for (std::size_t i = 0; i + 1 < heard_.size(); ++i) {
        const auto next = static_cast<unsigned char>(heard_[i + 1]);
        if (static_cast<unsigned char>(heard_[i]) == 0xFF && next >= 0xFA && next <= 0xFE)
            return std::string("the device server sent Telnet negotiation, as an RFC 2217 port does: is it an ") +
                   SchemePrefix(PortScheme::Rfc2217, report.tls) + " port?";
    }
    return {};
}

std::string PortSession::otherSpelling(const std::string& device) const
{
    return device.empty() || !port_.isAlias() ? std::string() : " (" + device + ")";
}

std::string PortSession::openFailureLine(const CommandReport& report) const
{
    // A device that came from the environment is named with its variable,
    // which is where a wrong one is mended.
    const std::string variable = port_.deviceVariable();
    const std::string setBy = variable.empty() ? std::string() : "set by " + variable;
    if (view_.namesDevice())
        return OpenFailureText(report.device, report.openFailure) +
               (setBy.empty() ? "" : " (" + setBy + " for " + port_.name() + ")");
    const std::string cause = OpenFailureCause(report.device, report.openFailure);
    if (report.device.empty() || !port_.isAlias())
        return cause;
    return cause + " (" + report.device + (setBy.empty() ? "" : ", " + setBy) + ")";
}

std::string PortSession::attemptsLine(const CommandReport& report)
{
    if (report.outcome == CommandOutcome::Success || report.textResult == ResultNoReply)
        return {};
    return AttemptsWords(report);
}

std::string PortSession::disconnectLine(const CommandReport& report) const
{
    const std::string& device = report.device;
    return view_.namesDevice() ? "device disconnected: " + device : "device disconnected" + otherSpelling(device);
}

void PortSession::keptBeforeWrite(HistoryEntry entry)
{
    kept_ = std::move(entry);
    writesWhenKept_ = writesSent_;
}

void PortSession::forgetUnsentWrite()
{
    if (!kept_ || writesSent_ > writesWhenKept_)
        return;
    const std::string why = ForgetWrite(*kept_);
    kept_.reset();
    if (!why.empty())
        err_ << "history: nothing was sent, but the entry kept for the write stays in the history of writes: "
             << why << std::endl;
}
