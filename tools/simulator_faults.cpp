// The simulator's faults by the names the program and the tests give them.
#include "card_simulator.h"

namespace {

struct FaultNameEntry {
    Fault fault;
    const char* name;
};

// The three functions below walk this one table, so a row here is what makes a fault printable,
// parsable and listed. Names must stay distinct, since a lookup stops at the first match.
const FaultNameEntry FaultNames[] = {
    {Fault::Silent, "silent"},
    {Fault::BadChecksum, "bad-checksum"},
    {Fault::BadHeader, "bad-header"},
    {Fault::RejectSets, "reject-sets"},
    {Fault::RejectSignalTime, "reject-signal-time"},
    {Fault::ShortReply, "short-reply"},
    {Fault::SplitReply, "split-reply"},
    {Fault::NoisyLine, "noisy-line"},
    {Fault::CloseMidExchange, "close-mid-exchange"},
    {Fault::Garbage, "garbage"},
    {Fault::LongReply, "long-reply"},
    {Fault::ModbusSilent, "modbus-silent"},
    {Fault::ModbusBadCrc, "modbus-bad-crc"},
    {Fault::ModbusWrongStation, "modbus-wrong-station"},
    {Fault::ModbusException, "modbus-exception"},
    {Fault::ModbusWrongEcho, "modbus-wrong-echo"},
    {Fault::KeepOldValues, "keep-old-values"},
    {Fault::AdapterEcho, "echo"},
    {Fault::EchoOnly, "echo-only"},
    {Fault::LyingLength, "lying-length"},
    {Fault::WrongFunction, "wrong-function"},
    {Fault::HangUpMidReply, "hang-up-mid-reply"},
    {Fault::EndlessStream, "endless-stream"},
    {Fault::SlowBytes, "slow-bytes"},
    {Fault::LostAck, "lost-ack"},
    {Fault::LateTail, "late-tail"},
};

}  // namespace

const char* CardSimulator::FaultName(Fault fault)
{
    for (const auto& entry : FaultNames)
        if (entry.fault == fault)
            return entry.name;
    // Reached for a value with no row above. "?" is no row's name, so FaultFromName() does not
    // turn it back into a fault.
    return "?";
}

// The match is exact, case included: "echo" gives AdapterEcho, "Echo" gives nullopt.
std::optional<Fault> CardSimulator::FaultFromName(const std::string& name)
{
    for (const auto& entry : FaultNames)
        if (name == entry.name)
            return entry.fault;
    return std::nullopt;
}

// Keeps the table's order, which is also the order the program's help lists the names in.
std::vector<Fault> CardSimulator::AllFaults()
{
    std::vector<Fault> all;
    for (const auto& entry : FaultNames)
        all.push_back(entry.fault);
    return all;
}
