/*
 * Puts the facts of a CommandReport into words. The protocol functions give fixed phrases, the
 * attempt functions join them with the exchange results, and ReportLines gathers each fact that
 * holds into one ordered list. FactWords picks a single line out of that list, so both give the
 * same wording.
 */
#include "report_words.h"

#include "modbus_frames.h"
#include "open_failure_text.h"

const char* ProtocolWords(CardProtocol protocol)
{
    switch (protocol) {
    case CardProtocol::Text: return "text protocol at 2400 baud";
    case CardProtocol::Modbus: return "Modbus RTU at 9600 baud";
    case CardProtocol::None: break;
    }
    return "";
}

const char* ProtocolName(CardProtocol protocol)
{
    switch (protocol) {
    case CardProtocol::Text: return "text protocol";
    case CardProtocol::Modbus: return "Modbus RTU";
    case CardProtocol::None: break;
    }
    return "";
}

const char* ProtocolKey(CardProtocol protocol)
{
    switch (protocol) {
    case CardProtocol::Text: return "text";
    case CardProtocol::Modbus: return "modbus";
    case CardProtocol::None: break;
    }
    // Null rather than an empty string, so a caller must test it before building a std::string
    // from it.
    return nullptr;
}

std::string TriedWords(const CommandReport& report)
{
    std::string words;
    if (report.textResult)
        words = ProtocolWords(CardProtocol::Text);
    // The comma goes in only after a text attempt: with the Modbus result alone the words are just
    // "Modbus RTU at 9600 baud".
    if (report.modbusResult)
        words += (words.empty() ? "" : ", ") + std::string(ProtocolWords(CardProtocol::Modbus));
    return words;
}

std::string AttemptsWords(const CommandReport& report)
{
    if (!report.textResult || !report.modbusResult)
        return {};
    return std::string(ProtocolName(CardProtocol::Text)) + ": " + ResultName(*report.textResult) + "; " +
           ProtocolName(CardProtocol::Modbus) + ": " + ResultName(*report.modbusResult);
}

// The facts are tested one by one, not as alternatives, so one report can give several lines. Only
// AnsweredBy and Attempts exclude each other: the attempts' results are listed when no protocol
// answered and both were made.
std::vector<ReportLine> ReportLines(const CommandReport& report)
{
    std::vector<ReportLine> lines;
    const auto add = [&lines](ReportFact fact, std::string words) { lines.push_back({fact, std::move(words)}); };
    if (report.deviceGone)
        add(ReportFact::DeviceGone, "device disconnected: " + report.device);
    if (report.outcome == CommandOutcome::OpenFailed)
        add(ReportFact::OpenFailed, OpenFailureText(report.device, report.openFailure));
    if (report.modbusException != 0)
        add(ReportFact::ModbusException, ModbusExceptionText(report.modbusException));
    if (report.fixedRate)
        add(ReportFact::FixedRate, std::string("the Modbus RTU attempt was not made: it needs 9600 baud, and a ") +
                                       SchemePrefix(report.scheme, report.tls) +
                                       " port runs at the device server's fixed rate");
    if (report.adapterEcho)
        add(ReportFact::AdapterEcho, AdapterEchoWords);
    if (report.answeredBy != CardProtocol::None)
        add(ReportFact::AnsweredBy, std::string("answered in ") +
                                        (report.answeredBy == CardProtocol::Text ? "the " : "") +
                                        ProtocolWords(report.answeredBy));
    else if (const std::string attempts = AttemptsWords(report); !attempts.empty())
        add(ReportFact::Attempts, attempts);
    if (report.failure == CommandFailure::OtherStation)
        add(ReportFact::OtherStation, OtherStationWords);
    return lines;
}

std::string FactWords(const CommandReport& report, ReportFact fact)
{
    // The list is a temporary that lives until the loop ends, so the words can be moved out of it.
    // Each fact is added at most once, so the first match is the only one.
    for (ReportLine& line : ReportLines(report))
        if (line.fact == fact)
            return std::move(line.words);
    return {};
}
