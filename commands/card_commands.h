#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command_view.h"
#include "crc16.h"
#include "exchanges.h"
#include "time_edits.h"
#include "tricomm.h"

// Which protocols Poll and Update All try: Auto the text protocol first and
// Modbus RTU when it fails (the window's way), or only the one named.
enum class ProtocolChoice { Auto, Text, Modbus };

// Whether a command shows its outcome to the view (status line, boxes) or
// only puts it in its report: a read-back whose caller words it itself.
enum class Showing { View, ReportOnly };

// Poll, Update All, the port toggle, Return Default and Time Setting, free of
// any window toolkit. The window and the command-line tool both run these.
class CardCommands {
public:
    // sleep: the exchanges' fixed waits; by default the link's Wait, which
    // ends as soon as the device goes away.
    CardCommands(TRIComm& comm, const CRC16& tables, CommandState& state, CommandView& view,
                 SleepFn sleep = {});

    // port: the one to open, the window's chosen item of CB_COMPort, the
    // command-line tool's --port (the toggle opens it when it offers to).
    CommandOutcome Poll(const PortAddress& port, ProtocolChoice protocols = ProtocolChoice::Auto,
                        Showing showing = Showing::View);
    CommandOutcome UpdateAll(const PortAddress& port, ProtocolChoice protocols = ProtocolChoice::Auto);
    CommandOutcome TogglePort(const PortAddress& port);
    void ComPortChanged();
    CommandOutcome ReturnDefault();
    CommandOutcome TimeSetting();
    // Poll through the port the toggle holds (Find Card on it): the same
    // exchanges, no box, and the port still held at 2400 baud after them.
    CommandOutcome PollHeld();

    // How the last command ended.
    const CommandReport& Report() const { return report_; }
    // None when the last Poll or Update All got no valid answer (or never ran).
    CardProtocol AnsweredBy() const { return report_.answeredBy; }

    // The window keeps the default, the fixed timing.
    void SetReplyWait(ReplyWait wait) { wait_ = wait; }

private:
    // Each command starts a fresh report and ends by setting its failure.
    void begin(Showing showing = Showing::View);
    CommandOutcome ended(CommandFailure failure);
    // Each step on the link goes into the report as it is taken.
    bool opened(const OpenResult& result);
    ExchangeOutcome exchanged(const ExchangeOutcome& outcome);
    // What the view is shown goes into the report too.
    void setStatus(StatusColour colour, const char* text);
    void clearStatus();
    void showBox(MessageBoxKind kind);
    bool showSetResult(const ExchangeOutcome& exchange, const char* pass, const char* fail);

    bool openPort(const PortAddress& port, int baud);
    bool switchRate(int baud);
    void closePort();
    void releaseTogglePort();
    bool openForFirstAttempt(const PortAddress& port, ProtocolChoice protocols);
    // Why a failed text attempt is not followed by Modbus; None when it is.
    enum class NoModbus { None, NotAsked, DeviceGone, FixedRate };
    NoModbus whyNoModbus(ProtocolChoice protocols) const;
    std::optional<ExchangeOutcome> retryInModbus(const std::function<ExchangeOutcome()>& exchange);
    CommandFailure succeeded(const char* status, CardProtocol protocol, bool keepHeld = false);
    CommandFailure pollOutcome(const ExchangeOutcome& exchange, CardProtocol protocol, bool keepHeld = false);
    CommandFailure updateOutcome(const ExchangeOutcome& exchange, CardProtocol protocol);
    CommandFailure refusedInModbus(const ExchangeOutcome& exchange, CommandFailure failure);
    CommandFailure bothAttempts(CommandFailure modbus) const;
    // How the two time edits checked: good; refused, its warning box shown;
    // or a text that is no whole number, whose error display the caller
    // shows once the port is settled.
    struct TimeCheck {
        enum class Verdict { Good, BoxShown, NotANumber } verdict = Verdict::Good;
        std::string conversionError;  // NotANumber: what the display says
    };
    TimeCheck checkTimes(std::int32_t& signalTime, std::int32_t& delay);

    CommandFailure poll(const PortAddress& port, ProtocolChoice protocols);
    CommandFailure pollHeld();
    CommandFailure updateAll(const PortAddress& port, ProtocolChoice protocols);
    CommandFailure togglePort(const PortAddress& port);
    CommandFailure returnDefault();
    CommandFailure timeSetting();

    TRIComm& comm_;
    const CRC16& tables_;
    CommandState& state_;
    CommandView& view_;
    SleepFn sleep_;
    ReplyWait wait_ = ReplyWait::Fixed;
    // The running command's, set by begin(): a choice of that call alone.
    Showing showing_ = Showing::View;
    // The port last opened or tried, which a held port keeps, and what it can do.
    std::optional<PortAddress> opened_;
    PortCapabilities capabilities_;
    void describePort();  // its device and scheme into the report
    CommandReport report_;
};
