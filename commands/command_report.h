#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link_port.h"
#include "port_address.h"
#include "results.h"

// How a command ended, for front ends that need more than what the view was
// told (the command-line tool's exit status).
enum class CommandOutcome {
    Success,
    OpenFailed,   // the port could not be opened
    NoReply,      // the card did not answer
    Failed,       // it answered but refused, or the reply failed its checks
    BadInput,     // an edit was empty, out of range or no whole number
    PortClosed,   // Return Default / Time Setting without a held port
};

// Why a command did not succeed, as finely as a front end words it. Each
// command sets it as it runs; the outcome follows from it.
enum class CommandFailure {
    None,
    OpenFailed,       // the port could not be opened (openFailure says why)
    PortClosed,       // Return Default / Time Setting without a held port
    BadInput,         // an edit was empty, out of range or no whole number
    NoReply,          // nothing came
    OtherStation,     // Poll: a reply came that is no answer to it (another station answered?)
    ChecksFailed,     // a reply came but failed its checks, or only the text attempt's came
    Refused,          // a write or command was answered but not acknowledged
    ModbusException,  // the card refused in a Modbus exception reply (modbusException)
};

inline CommandOutcome OutcomeOf(CommandFailure failure)
{
    switch (failure) {
    case CommandFailure::None: return CommandOutcome::Success;
    case CommandFailure::OpenFailed: return CommandOutcome::OpenFailed;
    case CommandFailure::PortClosed: return CommandOutcome::PortClosed;
    case CommandFailure::BadInput: return CommandOutcome::BadInput;
    case CommandFailure::NoReply: return CommandOutcome::NoReply;
    case CommandFailure::OtherStation:
    case CommandFailure::ChecksFailed:
    case CommandFailure::Refused:
    case CommandFailure::ModbusException: return CommandOutcome::Failed;
    }
    return CommandOutcome::Failed;
}

// Which protocol the card answered in the last Poll or Update All.
enum class CardProtocol { None, Text, Modbus };

// Everything a front end needs to word how a command ended: the outcome and
// why, and for a port that would not open or went away, why and which device.
// The command builds it as it runs; the window and the command-line tool
// word it each in their own way, and neither asks the link.
struct CommandReport {
    CommandOutcome outcome = CommandOutcome::Success;
    CommandFailure failure = CommandFailure::None;
    std::string device;        // the device the command opened or tried
    // How that device was reached: its scheme, TLS or not ("tcp+tls://").
    PortScheme scheme = PortScheme::Serial;
    bool tls = false;
    OpenFailure openFailure;   // why the open failed; kind None otherwise
    bool deviceGone = false;   // the device went away while the command held it (whatever came before)
    CardProtocol answeredBy = CardProtocol::None;  // Poll and Update All
    std::uint8_t modbusException = 0;  // the card's Modbus exception code, 0 for none
    bool fixedRate = false;  // a tcp:// port: the Modbus attempt, at another rate, was not made
    // Poll and Update All: each protocol's exchange result, none when it
    // was not made. A text reply that failed its checks before a silent
    // Modbus attempt makes the command Failed, not NoReply: the card answered.
    std::optional<ExchangeResult> textResult;
    std::optional<ExchangeResult> modbusResult;
    // A reply failed its checks and began with the request's own bytes: the
    // adapter echoes what it sends (its echo setting), the card may be absent.
    bool adapterEcho = false;
    // The status line's text as the command left it (empty when it cleared it).
    std::string status;
    // The last status text or message box text the command showed, empty
    // when it showed neither.
    std::string shown;
};
