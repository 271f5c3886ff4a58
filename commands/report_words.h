#pragma once

#include <string>
#include <vector>

#include "command_report.h"

// The words for what a CommandReport holds, for every front end: the window's
// Activity Log, Find Card, the CLI's stderr lines and `scan`. Pure: the front
// ends choose which lines to show, in what order, and how to name the device.

// "text protocol at 2400 baud", "Modbus RTU at 9600 baud"; empty for None.
const char* ProtocolWords(CardProtocol protocol);
// "text protocol", "Modbus RTU"; empty for None.
const char* ProtocolName(CardProtocol protocol);
// The protocol's name in JSON: "text", "modbus"; null for None.
const char* ProtocolKey(CardProtocol protocol);

// The attempts a Poll or Update All made, as the report has them:
// "text protocol at 2400 baud, Modbus RTU at 9600 baud".
std::string TriedWords(const CommandReport& report);
// Each attempt's result when both were made: "text protocol: checksum
// error; Modbus RTU: no reply"; empty otherwise.
std::string AttemptsWords(const CommandReport& report);

inline constexpr const char* AdapterEchoWords =
    "the reply began with the request's own bytes: the adapter echoes what it sends";
inline constexpr const char* OtherStationWords =
    "a reply came but did not pass its checks (another station answered?)";

// What a report holds besides its status text, one line a fact, in this order.
enum class ReportFact {
    DeviceGone,       // "device disconnected: /dev/ttyUSB0"
    OpenFailed,       // why the open failed, naming the device
    ModbusException,  // the card's refusal in words
    FixedRate,        // the Modbus attempt not made, with the port's scheme ("tcp+tls://")
    AdapterEcho,
    AnsweredBy,       // "answered in the text protocol at 2400 baud"
    Attempts,         // no protocol answered: each one's result
    OtherStation,
};
struct ReportLine {
    ReportFact fact;
    std::string words;
};
std::vector<ReportLine> ReportLines(const CommandReport& report);
// The words of one fact; empty when the report does not hold it.
std::string FactWords(const CommandReport& report, ReportFact fact);
