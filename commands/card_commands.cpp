#include "card_commands.h"

#include "modbus_frames.h"
#include "results.h"
#include "text_frames.h"
#include "time_edits.h"

CardCommands::CardCommands(TRIComm& comm, const CRC16& tables, CommandState& state, CommandView& view,
                           SleepFn sleep)
    : comm_(comm), tables_(tables), state_(state), view_(view),
      // The fixed waits watch the port, so an unplug during one ends it at once.
      sleep_(sleep ? std::move(sleep) : SleepFn([&comm](int ms) { comm.Wait(ms); }))
{
}

void CardCommands::begin(Showing showing)
{
    report_ = {};
    showing_ = showing;
    describePort();
}

void CardCommands::describePort()
{
    if (!opened_)
        return;
    report_.device = opened_->device();
    report_.scheme = opened_->scheme();
    report_.tls = opened_->network().tls;
}

CommandOutcome CardCommands::ended(CommandFailure failure)
{
    report_.failure = failure;
    report_.outcome = OutcomeOf(failure);
    report_.adapterEcho = report_.adapterEcho && failure != CommandFailure::None;
    return report_.outcome;
}

// An open or a rate change: which device, and why it failed, which the view
// is shown with the report as it stands.
bool CardCommands::opened(const OpenResult& result)
{
    state_.PortOpen = result.opened();
    opened_ = result.address;
    describePort();
    capabilities_ = result.capabilities;
    // A loss before stays reported when the reopen after it failed.
    report_.deviceGone = result.lostBefore;
    if (!result) {
        report_.openFailure = result.failure;
        report_.failure = CommandFailure::OpenFailed;
        report_.outcome = CommandOutcome::OpenFailed;
        if (showing_ == Showing::View)
            view_.showOpenFailure(report_);
        report_.shown = BoxText(MessageBoxKind::OpenFailed).text;
    }
    return result.opened();
}

// What an exchange said besides its result, kept for the report.
ExchangeOutcome CardCommands::exchanged(const ExchangeOutcome& outcome)
{
    report_.adapterEcho = report_.adapterEcho || outcome.adapterEcho;
    report_.deviceGone = report_.deviceGone || outcome.portLost;
    return outcome;
}

void CardCommands::setStatus(StatusColour colour, const char* text)
{
    if (showing_ == Showing::View)
        view_.setStatus(colour, text);
    report_.status = report_.shown = text;
}

void CardCommands::clearStatus()
{
    if (showing_ == Showing::View)
        view_.clearStatus();
    report_.status.clear();
}

void CardCommands::showBox(MessageBoxKind kind)
{
    if (showing_ == Showing::View)
        view_.showBox(kind);
    report_.shown = BoxText(kind).text;
}

bool CardCommands::openPort(const PortAddress& port, int baud) { return opened(comm_.Open(port, baud)); }

// The Modbus attempt's rate on the port of the text attempt: an RFC 2217
// session keeps its connection (one per command, and the server never sees a
// reconnect while it lets go of the last session); a serial port is closed
// and opened again at the new rate, as the window always did.
bool CardCommands::switchRate(int baud) { return opened(comm_.ChangeRate(baud)); }

void CardCommands::closePort()
{
    if (state_.PortOpen)
        comm_.Close();
    state_.PortOpen = false;
}

// Poll and Update All open the port themselves; a port that the toggle holds
// would make that open fail and stay held for good, so they let it go first.
void CardCommands::releaseTogglePort()
{
    if (!state_.PortOpen)
        return;
    closePort();
    state_.OpenOffered = true;
    view_.setToggleCaption(OpenCaption);
}

// Poll and Update All begin alike: a fresh port at the rate of the first
// protocol they try (2400 baud for text, 9600 when only Modbus is asked for).
bool CardCommands::openForFirstAttempt(const PortAddress& port, ProtocolChoice protocols)
{
    releaseTogglePort();
    return openPort(port, protocols == ProtocolChoice::Modbus ? ModbusRtuBaud : TextProtocolBaud);
}

// After a failed text attempt, Modbus needs the port at 9600 baud: not
// when the device has just gone away (there is nothing to reopen, and the
// command ends with what the text attempt found), nor on a port whose rate is
// fixed (a tcp:// port runs at the device server's; the report says so).
CardCommands::NoModbus CardCommands::whyNoModbus(ProtocolChoice protocols) const
{
    if (protocols == ProtocolChoice::Text)
        return NoModbus::NotAsked;
    if (report_.deviceGone)
        return NoModbus::DeviceGone;
    return capabilities_.fixedRate ? NoModbus::FixedRate : NoModbus::None;
}

// The text exchange failed: the card may speak Modbus at 9600 baud instead.
// Nothing when the port would not take that rate.
std::optional<ExchangeOutcome> CardCommands::retryInModbus(const std::function<ExchangeOutcome()>& exchange)
{
    if (!switchRate(ModbusRtuBaud))
        return std::nullopt;
    const ExchangeOutcome outcome = exchange();
    closePort();
    return outcome;
}

CommandFailure CardCommands::succeeded(const char* status, CardProtocol protocol, bool keepHeld)
{
    if (!keepHeld)
        closePort();
    setStatus(StatusColour::Blue, status);
    report_.answeredBy = protocol;
    return CommandFailure::None;
}

// The Modbus attempt's failure after a failed text attempt. When the text
// reply came but failed its checks, a silent Modbus side does not make it
// "no reply": the card answered (the status line still shows the Modbus
// attempt's outcome, as the window always did).
CommandFailure CardCommands::bothAttempts(CommandFailure modbus) const
{
    const bool textAnswered = report_.textResult && *report_.textResult != ResultNoReply;
    return modbus == CommandFailure::NoReply && textAnswered ? CommandFailure::ChecksFailed : modbus;
}

// A failed Modbus attempt whose reply was an exception reply: the card
// refused, and said why.
CommandFailure CardCommands::refusedInModbus(const ExchangeOutcome& exchange, CommandFailure failure)
{
    if (exchange.modbusException == 0)
        return failure;
    report_.modbusException = exchange.modbusException;
    return CommandFailure::ModbusException;
}

// The failure of the Poll's last attempt, whichever protocol it used.
CommandFailure CardCommands::pollOutcome(const ExchangeOutcome& exchange, CardProtocol protocol, bool keepHeld)
{
    if (!keepHeld)
        closePort();
    CommandFailure failure = CommandFailure::OtherStation;  // its status line stays empty
    switch (exchange.result) {
    case ResultSuccess:
        return succeeded("POLLING SUCCESS", protocol, keepHeld);
    case ResultNoReply:
        setStatus(StatusColour::Red, "No data Return!");
        return CommandFailure::NoReply;
    case ResultChecksum:
        setStatus(StatusColour::Red, "POLLING checksum error FAIL");
        failure = CommandFailure::ChecksFailed;
        break;
    case ResultOverRange:
        setStatus(StatusColour::Red, "Return data over range FAIL");
        failure = CommandFailure::ChecksFailed;
        break;
    case ResultBadHeader:
    case ResultRejected:
        break;
    }
    return refusedInModbus(exchange, failure);
}

CommandOutcome CardCommands::Poll(const PortAddress& port, ProtocolChoice protocols, Showing showing)
{
    begin(showing);
    return ended(poll(port, protocols));
}

CommandFailure CardCommands::poll(const PortAddress& port, ProtocolChoice protocols)
{
    const auto pollModbus = [&] {
        clearStatus();
        const ExchangeOutcome outcome = exchanged(PollModbus(comm_, tables_, state_, view_, sleep_, wait_));
        report_.modbusResult = outcome.result;
        return outcome;
    };
    if (!openForFirstAttempt(port, protocols))
        return CommandFailure::OpenFailed;
    if (protocols == ProtocolChoice::Modbus)
        return pollOutcome(pollModbus(), CardProtocol::Modbus);
    clearStatus();
    const ExchangeOutcome text = exchanged(PollText(comm_, view_, sleep_, wait_));
    report_.textResult = text.result;
    const NoModbus noModbus = text.succeeded() ? NoModbus::NotAsked : whyNoModbus(protocols);
    report_.fixedRate = noModbus == NoModbus::FixedRate;
    if (noModbus != NoModbus::None)
        return pollOutcome(text, CardProtocol::Text);
    const std::optional<ExchangeOutcome> modbus = retryInModbus(pollModbus);
    if (!modbus)
        return CommandFailure::OpenFailed;
    return bothAttempts(pollOutcome(*modbus, CardProtocol::Modbus));
}

CommandOutcome CardCommands::PollHeld()
{
    begin();
    return ended(pollHeld());
}

// The held port is at the toggle's 2400 baud; after a Modbus attempt it goes
// back there, with DTR low as the toggle leaves it.
CommandFailure CardCommands::pollHeld()
{
    if (!state_.PortOpen)
        return CommandFailure::PortClosed;
    const ExchangeOutcome text = exchanged(PollText(comm_, view_, sleep_, wait_));
    report_.textResult = text.result;
    const NoModbus noModbus = text.succeeded() ? NoModbus::NotAsked : whyNoModbus(ProtocolChoice::Auto);
    report_.fixedRate = noModbus == NoModbus::FixedRate;
    if (noModbus != NoModbus::None)
        return pollOutcome(text, CardProtocol::Text, true);
    if (!switchRate(ModbusRtuBaud))
        return CommandFailure::OpenFailed;
    const ExchangeOutcome modbus = exchanged(PollModbus(comm_, tables_, state_, view_, sleep_, wait_));
    report_.modbusResult = modbus.result;
    if (switchRate(TextProtocolBaud))
        comm_.ClearDTR();
    return bothAttempts(pollOutcome(modbus, CardProtocol::Modbus, true));
}

CardCommands::TimeCheck CardCommands::checkTimes(std::int32_t& signalTime, std::int32_t& delay)
{
    TimeCheck check;
    const std::string signalText = view_.editText(CardEdit::Signaltimesetting);
    const std::string delayText = view_.editText(CardEdit::SDDelaytime);
    MessageBoxKind refusal;
    if (signalText.empty()) {
        refusal = MessageBoxKind::SignalTimeEmpty;
    } else if (delayText.empty()) {
        refusal = MessageBoxKind::DelayEmpty;
    } else {
        // Both converted before either range test; the first is stored even
        // when the second fails.
        for (auto [text, field] : {std::pair{&signalText, &signalTime}, std::pair{&delayText, &delay}}) {
            const auto value = ParseInt32(*text);
            if (!value) {
                check.verdict = TimeCheck::Verdict::NotANumber;
                check.conversionError = ConversionErrorText(*text);
                return check;
            }
            *field = *value;
        }
        const bool signalInRange = signalTime >= SignalTimeLeast && signalTime <= SignalTimeMost;
        if (signalInRange && delay >= ShutdownDelayLeast && delay <= ShutdownDelayMost)
            return check;
        refusal = signalInRange ? MessageBoxKind::DelayRange : MessageBoxKind::SignalTimeRange;
    }
    showBox(refusal);
    check.verdict = TimeCheck::Verdict::BoxShown;
    return check;
}

// The failure of the Update All's last attempt, whichever protocol it used.
CommandFailure CardCommands::updateOutcome(const ExchangeOutcome& exchange, CardProtocol protocol)
{
    closePort();
    switch (exchange.result) {
    case ResultSuccess:
        return succeeded("UPDATE SUCCESS", protocol);
    case ResultNoReply:
        setStatus(StatusColour::Red, "No data Return!");
        return CommandFailure::NoReply;
    default:
        setStatus(StatusColour::Red, "Return data over range FAIL");
        return refusedInModbus(exchange, CommandFailure::Refused);
    }
}

CommandOutcome CardCommands::UpdateAll(const PortAddress& port, ProtocolChoice protocols)
{
    begin();
    return ended(updateAll(port, protocols));
}

CommandFailure CardCommands::updateAll(const PortAddress& port, ProtocolChoice protocols)
{
    const bool modbusOnly = protocols == ProtocolChoice::Modbus;
    if (!openForFirstAttempt(port, protocols))
        return CommandFailure::OpenFailed;
    clearStatus();
    const TimeCheck check = checkTimes(state_.InputSignalTime, state_.ShutdownDelay);
    if (check.verdict != TimeCheck::Verdict::Good) {
        closePort();
        if (check.verdict == TimeCheck::Verdict::NotANumber)
            view_.showConversionError(check.conversionError);
        return CommandFailure::BadInput;
    }
    const auto updateModbus = [&] {
        const ExchangeOutcome outcome = exchanged(UpdateModbus(comm_, tables_, state_, view_,
                                                               state_.InputSignalTime, state_.ShutdownDelay,
                                                               sleep_, wait_));
        report_.modbusResult = outcome.result;
        return outcome;
    };
    if (modbusOnly)
        return updateOutcome(updateModbus(), CardProtocol::Modbus);
    const ExchangeOutcome text =
        exchanged(UpdateText(comm_, view_, state_.InputSignalTime, state_.ShutdownDelay, sleep_, wait_));
    report_.textResult = text.result;
    const NoModbus noModbus = text.succeeded() ? NoModbus::NotAsked : whyNoModbus(protocols);
    report_.fixedRate = noModbus == NoModbus::FixedRate;
    if (noModbus != NoModbus::None)
        return updateOutcome(text, CardProtocol::Text);
    const std::optional<ExchangeOutcome> modbus = retryInModbus(updateModbus);
    if (!modbus)
        return CommandFailure::OpenFailed;
    return bothAttempts(updateOutcome(*modbus, CardProtocol::Modbus));
}

CommandOutcome CardCommands::TogglePort(const PortAddress& port)
{
    begin();
    return ended(togglePort(port));
}

CommandFailure CardCommands::togglePort(const PortAddress& port)
{
    if (state_.OpenOffered) {
        if (!openPort(port, TextProtocolBaud))
            return CommandFailure::OpenFailed;
        state_.OpenOffered = false;
        view_.setToggleCaption(CloseCaption);
        comm_.ClearDTR();
        return CommandFailure::None;
    }
    closePort();
    state_.OpenOffered = true;
    view_.setToggleCaption(OpenCaption);
    return CommandFailure::None;
}

void CardCommands::ComPortChanged()
{
    begin();
    if (state_.OpenOffered)
        return;
    closePort();
    state_.OpenOffered = true;
    view_.setToggleCaption(OpenCaption);
}

// Shows a single command's result; false when the card did not answer.
bool CardCommands::showSetResult(const ExchangeOutcome& exchange, const char* pass, const char* fail)
{
    if (exchange.result == ResultNoReply) {
        if (showing_ == Showing::View)
            view_.showNoReply(report_);
        report_.shown = BoxText(MessageBoxKind::NoReply).text;
        return false;
    }
    if (exchange.succeeded())
        setStatus(StatusColour::Blue, pass);
    else
        setStatus(StatusColour::Red, fail);
    return true;
}

namespace {

CommandFailure SetFailure(const ExchangeOutcome& exchange)
{
    if (exchange.succeeded())
        return CommandFailure::None;
    return exchange.result == ResultNoReply ? CommandFailure::NoReply : CommandFailure::Refused;
}

}  // namespace

CommandOutcome CardCommands::ReturnDefault()
{
    begin();
    return ended(returnDefault());
}

CommandFailure CardCommands::returnDefault()
{
    if (!state_.PortOpen) {
        showBox(MessageBoxKind::PortClosed);
        return CommandFailure::PortClosed;
    }
    const ExchangeOutcome result = exchanged(RestoreDefaults(comm_, sleep_, wait_));
    showSetResult(result, "SET DEFAULT PASS", "SET DEFAULT FAIL");
    return SetFailure(result);
}

CommandOutcome CardCommands::TimeSetting()
{
    begin();
    return ended(timeSetting());
}

CommandFailure CardCommands::timeSetting()
{
    if (!state_.PortOpen) {
        showBox(MessageBoxKind::PortClosed);
        return CommandFailure::PortClosed;
    }
    std::int32_t signalTime = 0;
    std::int32_t delay = 0;
    const TimeCheck check = checkTimes(signalTime, delay);
    if (check.verdict != TimeCheck::Verdict::Good) {
        if (check.verdict == TimeCheck::Verdict::NotANumber)
            view_.showConversionError(check.conversionError);
        return CommandFailure::BadInput;
    }
    const ExchangeOutcome first = exchanged(SetInputSignalTime(comm_, signalTime, sleep_, wait_));
    if (!showSetResult(first, "SET Input Signal Time PASS", "SET Input Signal Time FAIL"))
        return CommandFailure::NoReply;
    // A refused signal time does not keep the delay from being sent.
    const ExchangeOutcome second = exchanged(SetShutdownDelay(comm_, delay, sleep_, wait_));
    showSetResult(second, "SET Shutdown Delay Time PASS", "SET Shutdown Delay Time FAIL");
    return second.succeeded() ? SetFailure(first) : SetFailure(second);
}
