#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "command_view.h"
#include "crc16.h"
#include "exchanges.h"
#include "tricomm.h"

// Which protocols Poll and Update All try: Auto the text protocol first and
// Modbus RTU when it fails (the window's way), or only the one named.
enum class ProtocolChoice { Auto, Text, Modbus };

// Text to signed 32-bit integer: optional blanks, an optional sign, decimal
// digits. Empty optional when the text is no whole number in range.
std::optional<std::int32_t> ParseInt32(const std::string& text);
std::string ConversionErrorText(const std::string& text);

// The key filter of the two time edits: digits and backspace pass.
bool KeyAllowed(int character);

// Poll, Update All, the port toggle, Return Default and Time Setting, free of
// any window toolkit. The window and the command-line tool both run these.
class CardCommands {
public:
    // sleep: the exchanges' fixed waits; by default the link's Wait, which
    // ends as soon as the device goes away.
    CardCommands(TRIComm& comm, const CRC16& tables, CommandState& state, CommandView& view,
                 SleepFn sleep = {});

    CommandOutcome Poll();
    CommandOutcome UpdateAll();
    CommandOutcome TogglePort();
    void ComPortChanged();
    CommandOutcome ReturnDefault();
    CommandOutcome TimeSetting();

    // How the last command ended.
    const CommandReport& Report() const { return report_; }
    // None when the last Poll or Update All got no valid answer (or never ran).
    CardProtocol AnsweredBy() const { return report_.answeredBy; }

    // The window keeps the defaults: the fixed timing, both protocols.
    void SetReplyWait(ReplyWait wait) { wait_ = wait; }
    void SetProtocols(ProtocolChoice protocols) { protocols_ = protocols; }
    ProtocolChoice Protocols() const { return protocols_; }

private:
    bool openPort(int baud);
    bool switchRate(int baud);
    bool showOpenFailure();  // says why when the port is not open; false then
    void closePort();
    void releaseTogglePort();
    bool openForFirstAttempt();
    std::optional<int> retryInModbus(const std::function<int()>& exchange);
    CommandOutcome succeeded(const char* status, CardProtocol protocol);
    CommandOutcome pollOutcome(int result, CardProtocol protocol);
    CommandOutcome updateOutcome(int result, CardProtocol protocol);
    struct TimeCheck {
        bool ok = true;
        std::string conversionError;  // shown by the caller once the port is settled
    };
    TimeCheck checkTimes(std::int32_t& signalTime, std::int32_t& delay);

    TRIComm& comm_;
    const CRC16& tables_;
    CommandState& state_;
    CommandView& view_;
    SleepFn sleep_;
    ReplyWait wait_ = ReplyWait::Fixed;
    ProtocolChoice protocols_ = ProtocolChoice::Auto;
    CommandOutcome reported(CommandOutcome outcome);
    bool modbusReachable();
    CommandOutcome poll();
    CommandOutcome updateAll();
    CommandOutcome togglePort();
    CommandOutcome returnDefault();
    CommandOutcome timeSetting();

    // The exchanges' results and notes, for the report.
    int textResult_ = CommandReport::NotTried;
    int modbusResult_ = CommandReport::NotTried;
    ReplyNote note_;
    bool echo_ = false;  // some exchange of this command met the adapter's echo
    int noted(int result);
    CommandOutcome bothAttempts(CommandOutcome modbus);

    CardProtocol answeredBy_ = CardProtocol::None;
    CardProtocol lastTried_ = CardProtocol::None;  // the protocol of the last exchange
    bool fixedRate_ = false;  // the Modbus attempt was skipped on a tcp:// port
    CommandReport report_;
};
