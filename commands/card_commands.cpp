#include "card_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "modbus_frames.h"
#include "results.h"
#include "text_frames.h"

std::optional<std::int32_t> ParseInt32(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string ConversionErrorText(const std::string& text)
{
    return "''" + text + "'' is not a valid integer value";
}

bool KeyAllowed(int character) { return (character >= '0' && character <= '9') || character == 8; }

CardCommands::CardCommands(TRIComm& comm, const CRC16& tables, CommandState& state, CommandView& view,
                           SleepFn sleep)
    : comm_(comm), tables_(tables), state_(state), view_(view),
      // The fixed waits watch the port, so an unplug during one ends it at once.
      sleep_(sleep ? std::move(sleep) : SleepFn([&comm](int ms) { comm.Wait(ms); }))
{
}

bool CardCommands::openPort(int baud)
{
    state_.PortOpen = comm_.Open(view_.portAddress(), baud);
    return showOpenFailure();
}

// The Modbus attempt's rate on the port of the text attempt: an RFC 2217
// session keeps its connection (one per command, and the server never sees a
// reconnect while it lets go of the last session); a serial port is closed
// and opened again at the new rate, as the window always did.
bool CardCommands::switchRate(int baud)
{
    state_.PortOpen = comm_.ChangeRate(baud);
    return showOpenFailure();
}

bool CardCommands::showOpenFailure()
{
    if (!state_.PortOpen) {
        CommandReport failed;
        failed.outcome = CommandOutcome::OpenFailed;
        failed.device = comm_.LastDevice();
        failed.openFailure = comm_.LastOpenFailure();
        view_.showOpenFailure(failed);
    }
    return state_.PortOpen;
}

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
bool CardCommands::openForFirstAttempt()
{
    answeredBy_ = CardProtocol::None;
    releaseTogglePort();
    return openPort(protocols_ == ProtocolChoice::Modbus ? ModbusRtuBaud : TextProtocolBaud);
}

// The text exchange failed: the card may speak Modbus at 9600 baud instead.
// Nothing when the port would not take that rate.
std::optional<int> CardCommands::retryInModbus(const std::function<int()>& exchange)
{
    if (!switchRate(ModbusRtuBaud))
        return std::nullopt;
    const int result = exchange();
    closePort();
    return result;
}

CommandOutcome CardCommands::succeeded(const char* status, CardProtocol protocol)
{
    closePort();
    view_.setStatus(StatusColour::Blue, status);
    answeredBy_ = protocol;
    return CommandOutcome::Success;
}

// What the front ends are told besides the view: the link's account of the
// device, and the exception a Modbus card answered with.
CommandOutcome CardCommands::reported(CommandOutcome outcome)
{
    report_ = {};
    report_.outcome = outcome;
    report_.device = comm_.LastDevice();
    if (outcome == CommandOutcome::OpenFailed)
        report_.openFailure = comm_.LastOpenFailure();
    report_.deviceGone = comm_.Disconnected();
    report_.fixedRate = fixedRate_;
    fixedRate_ = false;
    report_.answeredBy = answeredBy_;
    report_.textResult = textResult_;
    report_.modbusResult = modbusResult_;
    report_.adapterEcho = echo_ && outcome != CommandOutcome::Success;
    textResult_ = modbusResult_ = CommandReport::NotTried;
    echo_ = false;
    if (outcome == CommandOutcome::Failed && lastTried_ == CardProtocol::Modbus)
        report_.modbusException = ModbusExceptionCode(tables_, state_.TxBuf[1], state_.RxBuf, ModbusExceptionSize);
    lastTried_ = CardProtocol::None;
    return outcome;
}

// After a failed text attempt, Modbus needs the port at 9600 baud: not
// when the device has just gone away (there is nothing to reopen, and the
// command ends with what the text attempt found), nor on a port whose rate is
// fixed (a tcp:// port runs at the device server's).
bool CardCommands::modbusReachable()
{
    if (protocols_ == ProtocolChoice::Text || comm_.Disconnected())
        return false;
    if (comm_.Capabilities().fixedRate) {
        fixedRate_ = true;
        return false;
    }
    return true;
}

// An exchange's result, with what its note said kept for the report.
int CardCommands::noted(int result)
{
    echo_ = echo_ || note_.echo;
    note_ = {};
    return result;
}

// The Modbus attempt's outcome after a failed text attempt. When the text
// reply came but failed its checks, a silent Modbus side does not make it
// "no reply": the card answered (the status line still shows the Modbus
// attempt's outcome, as the window always did).
CommandOutcome CardCommands::bothAttempts(CommandOutcome modbus)
{
    const bool textAnswered = textResult_ != ResultNoReply && textResult_ != CommandReport::NotTried;
    return modbus == CommandOutcome::NoReply && textAnswered ? CommandOutcome::Failed : modbus;
}

// The outcome of the Poll's last attempt, whichever protocol it used.
CommandOutcome CardCommands::pollOutcome(int result, CardProtocol protocol)
{
    lastTried_ = protocol;
    closePort();
    switch (result) {
    case ResultSuccess:
        return succeeded("POLLING SUCCESS", protocol);
    case ResultNoReply:
        view_.setStatus(StatusColour::Red, "No data Return!");
        return CommandOutcome::NoReply;
    case ResultChecksum:
        view_.setStatus(StatusColour::Red, "POLLING checksum error FAIL");
        return CommandOutcome::Failed;
    case ResultOverRange:
        view_.setStatus(StatusColour::Red, "Return data over range FAIL");
        return CommandOutcome::Failed;
    default:  // another station answered: the status line stays empty
        return CommandOutcome::Failed;
    }
}

CommandOutcome CardCommands::Poll() { return reported(poll()); }

CommandOutcome CardCommands::poll()
{
    const auto pollModbus = [&] {
        view_.clearStatus();
        return modbusResult_ = noted(PollModbus(comm_, tables_, state_, view_, sleep_, wait_, &note_));
    };
    if (!openForFirstAttempt())
        return CommandOutcome::OpenFailed;
    if (protocols_ == ProtocolChoice::Modbus)
        return pollOutcome(pollModbus(), CardProtocol::Modbus);
    view_.clearStatus();
    const int text = textResult_ = noted(PollText(comm_, view_, sleep_, wait_, &note_));
    if (text == ResultSuccess || !modbusReachable())
        return pollOutcome(text, CardProtocol::Text);
    const std::optional<int> result = retryInModbus(pollModbus);
    if (!result)
        return CommandOutcome::OpenFailed;
    return bothAttempts(pollOutcome(*result, CardProtocol::Modbus));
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
                check.ok = false;
                check.conversionError = ConversionErrorText(*text);
                return check;
            }
            *field = *value;
        }
        if (signalTime >= 1 && signalTime <= 9 && delay >= 0 && delay <= 9999)
            return check;
        refusal = signalTime < 1 || signalTime > 9 ? MessageBoxKind::SignalTimeRange
                                                   : MessageBoxKind::DelayRange;
    }
    view_.showBox(refusal);
    check.ok = false;
    return check;
}

// The outcome of the Update All's last attempt, whichever protocol it used.
CommandOutcome CardCommands::updateOutcome(int result, CardProtocol protocol)
{
    lastTried_ = protocol;
    closePort();
    switch (result) {
    case ResultSuccess:
        return succeeded("UPDATE SUCCESS", protocol);
    case ResultNoReply:
        view_.setStatus(StatusColour::Red, "No data Return!");
        return CommandOutcome::NoReply;
    default:
        view_.setStatus(StatusColour::Red, "Return data over range FAIL");
        return CommandOutcome::Failed;
    }
}

CommandOutcome CardCommands::UpdateAll() { return reported(updateAll()); }

CommandOutcome CardCommands::updateAll()
{
    const bool modbusOnly = protocols_ == ProtocolChoice::Modbus;
    if (!openForFirstAttempt())
        return CommandOutcome::OpenFailed;
    view_.clearStatus();
    const TimeCheck check = checkTimes(state_.InputSignalTime, state_.ShutdownDelay);
    if (!check.ok) {
        closePort();
        if (!check.conversionError.empty())
            view_.showConversionError(check.conversionError);
        return CommandOutcome::BadInput;
    }
    const auto updateModbus = [&] {
        return modbusResult_ = noted(UpdateModbus(comm_, tables_, state_, view_, state_.InputSignalTime,
                                                  state_.ShutdownDelay, sleep_, wait_, &note_));
    };
    if (modbusOnly)
        return updateOutcome(updateModbus(), CardProtocol::Modbus);
    const int text = textResult_ =
        noted(UpdateText(comm_, view_, state_.InputSignalTime, state_.ShutdownDelay, sleep_, wait_, &note_));
    if (text == ResultSuccess || !modbusReachable())
        return updateOutcome(text, CardProtocol::Text);
    const std::optional<int> result = retryInModbus(updateModbus);
    if (!result)
        return CommandOutcome::OpenFailed;
    return bothAttempts(updateOutcome(*result, CardProtocol::Modbus));
}

CommandOutcome CardCommands::TogglePort() { return reported(togglePort()); }

CommandOutcome CardCommands::togglePort()
{
    if (state_.OpenOffered) {
        if (!openPort(TextProtocolBaud))
            return CommandOutcome::OpenFailed;
        state_.OpenOffered = false;
        view_.setToggleCaption(CloseCaption);
        comm_.ClearDTR();
        return CommandOutcome::Success;
    }
    closePort();
    state_.OpenOffered = true;
    view_.setToggleCaption(OpenCaption);
    return CommandOutcome::Success;
}

void CardCommands::ComPortChanged()
{
    if (state_.OpenOffered)
        return;
    closePort();
    state_.OpenOffered = true;
    view_.setToggleCaption(OpenCaption);
}

namespace {

// Shows a single command's result; false when the card did not answer.
bool ShowSetResult(CommandView& view, int result, const char* pass, const char* fail)
{
    if (result == ResultNoReply) {
        view.showBox(MessageBoxKind::NoReply);
        return false;
    }
    if (result == ResultSuccess)
        view.setStatus(StatusColour::Blue, pass);
    else
        view.setStatus(StatusColour::Red, fail);
    return true;
}

CommandOutcome OutcomeOf(int result)
{
    if (result == ResultSuccess)
        return CommandOutcome::Success;
    return result == ResultNoReply ? CommandOutcome::NoReply : CommandOutcome::Failed;
}

}  // namespace

CommandOutcome CardCommands::ReturnDefault() { return reported(returnDefault()); }

CommandOutcome CardCommands::returnDefault()
{
    if (!state_.PortOpen) {
        view_.showBox(MessageBoxKind::PortClosed);
        return CommandOutcome::PortClosed;
    }
    const int result = noted(RestoreDefaults(comm_, sleep_, wait_, &note_));
    ShowSetResult(view_, result, "SET DEFAULT PASS", "SET DEFAULT FAIL");
    return OutcomeOf(result);
}

CommandOutcome CardCommands::TimeSetting() { return reported(timeSetting()); }

CommandOutcome CardCommands::timeSetting()
{
    if (!state_.PortOpen) {
        view_.showBox(MessageBoxKind::PortClosed);
        return CommandOutcome::PortClosed;
    }
    std::int32_t signalTime = 0;
    std::int32_t delay = 0;
    const TimeCheck check = checkTimes(signalTime, delay);
    if (!check.ok) {
        if (!check.conversionError.empty())
            view_.showConversionError(check.conversionError);
        return CommandOutcome::BadInput;
    }
    const int first = noted(SetInputSignalTime(comm_, signalTime, sleep_, wait_, &note_));
    if (!ShowSetResult(view_, first, "SET Input Signal Time PASS", "SET Input Signal Time FAIL"))
        return CommandOutcome::NoReply;
    // A refused signal time does not keep the delay from being sent.
    const int second = noted(SetShutdownDelay(comm_, delay, sleep_, wait_, &note_));
    ShowSetResult(view_, second, "SET Shutdown Delay Time PASS", "SET Shutdown Delay Time FAIL");
    if (second != ResultSuccess)
        return OutcomeOf(second);
    return OutcomeOf(first);
}
