/*
 * Carries out the commands on one port's session, and prints the history of writes. The functions
 * share the session's record: a poll fills it, a write sends from it, so it must be set or read
 * before a write and copied if needed after the next poll. Writes are recorded with
 * KeepBeforeWrite before anything is sent; UpdateOnPort leaves that to its caller, while
 * DefaultsOnPort and SetTimesOnPort do it themselves. UndoOnPort picks a recorded write and goes
 * back out through those same two write paths. Each port's result is a status plus a JSON entry,
 * with text sent to the session's streams.
 */
#include "subcommands.h"

#include <algorithm>
#include <iostream>

#include "apply.h"
#include "exit_codes.h"
#include "modbus_frames.h"
#include "open_failure_text.h"
#include "report_words.h"
#include "text_frames.h"
#include "write_history_file.h"

// Must run before the write it describes, and a nonzero result must stop that write: a card is not
// changed when its history could not be kept. `known` is what the caller has just read from the
// card, or empty when it read nothing.
int KeepBeforeWrite(PortSession& session, HistoryEntry known, const std::string& write)
{
    HistoryEntry entry = WriteEntry(std::move(known), session.port(), "relaycard-cli", write);
    const std::string why = RecordWrite(entry);
    if (why.empty()) {
        // The session gets the entry only once it has been recorded, so it never holds one that
        // the history lacks.
        session.keptBeforeWrite(std::move(entry));
        return ExitSuccess;
    }
    session.err() << "history: " << why << "; nothing was sent" << std::endl;
    return ExitBadInput;
}

PortResult PollOnPort(PortSession& session, bool json, Layout layout)
{
    PortResult result;
    const CommandOutcome outcome = session.commands().Poll(session.port(), session.protocols());
    if (outcome == CommandOutcome::Success) {
        // With several ports, the JSON goes into the entry, because stdout gets one object for all
        // of them and a document printed here would break it; text becomes a single line per port.
        // A single port prints its full document or text directly.
        if (layout == Layout::PerPort && json)
            result.entry["settings"] = SettingsToJson(session.record());
        else if (layout == Layout::PerPort)
            session.out() << SettingsLine(session.record()) << '\n';
        else if (json)
            session.out() << SettingsToJson(session.record()).dump(2) << std::endl;
        else
            session.out() << SettingsText(session.record());
    } else if (json) {
        // A failed poll still has the "settings" key, as null, so a reader of the entry need not
        // test for its presence.
        result.entry["settings"] = nullptr;
    }
    result.status = session.finish();
    return result;
}

// `sent` must not be the session's own record: the read-back polls into that record, and the
// comparison would then hold the card's values against themselves.
PortResult UpdateOnPort(PortSession& session, const CardRecord& sent, bool verify, ProtocolChoice protocols)
{
    PortResult result;
    session.record() = sent;
    session.commands().UpdateAll(session.port(), protocols);
    const CommandReport& report = session.commands().Report();
    // Either protocol's result counts as a write that went out. It is taken before the read-back,
    // whose poll makes a new report.
    result.wrote = report.textResult || report.modbusResult;
    result.status = session.finish();
    if (result.status == ExitRejected && session.commands().Report().failure != CommandFailure::ModbusException)
        // Not a refusal the card put in words: the reply was not the acknowledgement.
        session.err() << "the card answered the write, but not with its acknowledgement: it may have taken the "
                         "settings; "
                      << (verify ? "they were not read back: check them with poll"
                                 : "check them with poll, or write with update --verify")
                      << std::endl;
    session.sayIfAcknowledgementLost(result.status, "taken the settings",
                                     verify ? "they were not read back: check them with poll"
                                            : "check them with poll, or write with update --verify");
    // Only an acknowledged write is read back. In the other cases the entry has no "verify" key,
    // and the messages above point to poll instead.
    if (!verify || result.status != ExitSuccess)
        return result;

    // The card said yes; read it back, in the protocol it just answered (a
    // Modbus card would otherwise sit out the text attempt's second first),
    // and hold it to every setting sent.
    CardCommands& commands = session.commands();
    const CommandOutcome readBack = commands.Poll(
        session.port(), commands.AnsweredBy() == CardProtocol::Modbus ? ProtocolChoice::Modbus : protocols,
        Showing::ReportOnly);
    if (readBack != CommandOutcome::Success) {
        const std::string& status = commands.Report().status;
        session.err() << "failed: VERIFY FAIL, the card could not be read back"
                      << (status.empty() ? "" : ": " + status) << std::endl;
        // The read-back's own status replaces the write's success, so a card that falls silent
        // after a good write ends as a failed poll, not as ExitVerifyFailed, which is kept for
        // values that differ.
        result.status = session.finish();
        return result;
    }
    const auto differences = SettingsDifferences(sent, session.record());
    // Stored even when nothing differs, so an empty list tells "verified" apart from "not read
    // back", where the key is missing.
    result.entry["verify"] = DifferencesJson(differences, "sent", "card");
    if (differences.empty()) {
        session.err() << "ok: VERIFIED, read back: the card holds every setting sent" << std::endl;
        return result;
    }
    for (const SettingDifference& difference : differences)
        session.err() << "verify: " << difference.key << ": sent " << difference.expected.dump()
                      << ", the card holds " << difference.actual.dump() << std::endl;
    session.err() << "failed: VERIFY FAIL, " << differences.size() << " of the settings sent did not land"
                  << std::endl;
    result.status = ExitVerifyFailed;
    return result;
}

namespace {

// Whether a difference's key ("relay2.source") is one the document gives:
// a key of its own, or one inside an object it gives.
bool Given(const SettingsJson& partial, const std::string& key)
{
    // "relay2.source" splits into "relay2" and "source" at the first dot. A key without a dot
    // gives npos, and substr then takes the whole key.
    const std::size_t dot = key.find('.');
    const auto at = partial.find(key.substr(0, dot));
    if (at == partial.end())
        return false;
    // With {"relay2": {"source": 1}} the key "relay2.source" is given, but another key under
    // relay2 is not. A value that is no object counts as giving everything under its name. The
    // npos test comes first, as dot + 1 would otherwise wrap to 0.
    return dot == std::string::npos || !at->is_object() || at->contains(key.substr(dot + 1));
}

}  // namespace

PortResult DiffOnPort(PortSession& session, const SettingsJson& partial, const std::string& fileName, bool json)
{
    PortResult result;
    const CommandOutcome outcome = session.commands().Poll(session.port(), session.protocols());
    if (outcome != CommandOutcome::Success) {
        // Every failure keeps its own status (2 to 5); 1 is "differs" alone.
        result.status = session.finish();
        return result;
    }
    // The document over the window's initial values, so that a value the
    // card holds and the document leaves out is never judged; then only the
    // keys the document gives are compared.
    CardRecord file;
    SettingsFromJson(MergedSettings(SettingsToJson(CardRecord()), partial), file);
    std::vector<SettingDifference> differences;
    // Differences in keys the document leaves out stem from the initial values merged in above,
    // not from FILE, and are dropped here.
    for (SettingDifference& difference : SettingsDifferences(file, session.record()))
        if (Given(partial, difference.key))
            differences.push_back(std::move(difference));
    // Set by hand, since finish() is called only on the failure path. "equal" and "differences"
    // are likewise absent from the entry after a failed poll.
    result.status = differences.empty() ? ExitSuccess : ExitDiffers;
    result.entry["equal"] = differences.empty();
    result.entry["differences"] = DifferencesJson(differences, "file", "card");
    // With json the differences stay in the entry alone, to keep text out of the JSON on stdout.
    // The summary line below goes to err in either form.
    if (!json && !differences.empty())
        session.out() << DiffText(differences, fileName, session.port().name());
    if (differences.empty())
        session.err() << "same: the card holds the settings of " << fileName << std::endl;
    else
        session.err() << "differs: " << differences.size() << " setting" << (differences.size() == 1 ? "" : "s")
                      << " of " << fileName << " not on the card" << std::endl;
    return result;
}

PortResult DefaultsOnPort(PortSession& session)
{
    // The card is not read first, so the entry passed is empty.
    if (const int refused = KeepBeforeWrite(session, {}, "defaults"))
        return {refused, {}};
    // ReturnDefault is not given a port, unlike Poll and UpdateAll, so it runs inside
    // withHeldPort.
    const int status = session.withHeldPort([&] { return session.commands().ReturnDefault(); });
    session.sayIfAcknowledgementLost(status, "restored its defaults", "check them with poll");
    return {status, {}};
}

// `keep` is false when undo calls, as it has already recorded the write under its own name;
// recording again would make two entries of one write.
PortResult SetTimesOnPort(PortSession& session, const std::string& signalTime, const std::string& delay,
                          bool keep)
{
    // Time Setting sends both times; one given alone goes with the other as
    // the card holds it, so the card is read first.
    HistoryEntry known;
    // With both times given no read is needed, and `known` stays empty. With one, the poll leaves
    // the other in the record, and a failed poll ends the command, since the missing time would
    // have to be made up.
    if (signalTime.empty() || delay.empty()) {
        const CommandOutcome read = session.commands().Poll(session.port(), session.protocols());
        if (read != CommandOutcome::Success) {
            session.err() << "set-times: the card's other time could not be read; nothing was set" << std::endl;
            return {session.finish(), {}};
        }
        // Taken before the edits below change the record, so the history gets what the card held
        // and not what is about to be sent.
        known = KnownSettings(session.record());
    }
    if (const int refused = keep ? KeepBeforeWrite(session, known, "set-times") : 0)
        return {refused, {}};
    // Time Setting reads the two edits, as in the window.
    if (!signalTime.empty())
        session.record().setEditText(CardEdit::Signaltimesetting, signalTime);
    // Only a given time overwrites the record. With --signal 5 on a card whose delay is 30, the
    // write carries 5 and 30.
    if (!delay.empty())
        session.record().setEditText(CardEdit::SDDelaytime, delay);
    const int status = session.withHeldPort([&] { return session.commands().TimeSetting(); });
    session.sayIfAcknowledgementLost(status, "taken the time", "check the times with poll");
    return {status, {}};
}

PortResult ScanPort(PortSession& session)
{
    PortResult result;
    const CommandOutcome outcome = session.commands().Poll(session.port(), session.protocols());
    const CommandReport& report = session.commands().Report();
    std::string line;
    // Set to null first, so every branch below leaves the same keys in the entry and only a
    // success fills them.
    result.entry["protocol"] = nullptr;
    result.entry["baud"] = nullptr;
    result.entry["settings"] = nullptr;
    if (outcome == CommandOutcome::Success) {
        const CardProtocol answered = report.answeredBy;
        result.entry["protocol"] = ProtocolKey(answered);
        result.entry["baud"] = answered == CardProtocol::Text ? TextProtocolBaud : ModbusRtuBaud;
        result.entry["settings"] = SettingsToJson(session.record());
        line = ProtocolWords(answered) + std::string(": ") + SettingsLine(session.record());
    } else if (outcome == CommandOutcome::OpenFailed) {
        line = session.openFailureLine(report);
    } else if (report.deviceGone) {
        line = session.disconnectLine(report);
    } else if (report.failure == CommandFailure::ModbusException) {
        line = ModbusExceptionText(report.modbusException);
    } else if (report.adapterEcho) {
        line = AdapterEchoAdvice;
    } else if (const std::string attempts = PortSession::attemptsLine(report); !attempts.empty()) {
        line = "a reply came but did not pass its checks: " + attempts;
    } else if (outcome == CommandOutcome::NoReply) {
        line = "no card answered (" + TriedWords(report) + ")";
    } else if (report.failure == CommandFailure::OtherStation) {
        line = OtherStationWords;
    } else {
        line = "a reply came but did not pass its checks: " + report.status;
    }
    result.entry["message"] = line;
    session.out() << line << '\n';
    // The status comes straight from the outcome, without finish(), because the line above is all
    // that scan says about the port.
    result.status = ExitCodeOf(outcome);
    return result;
}

PortResult SkipScan(PortSession& session, const std::string& why)
{
    PortResult result;
    // Counts as no reply when the ports are combined, so a scan that skips every port ends like
    // one where no card answered. In the entry "status" is null instead, which sets a skipped port
    // apart from one that was asked and stayed silent.
    result.status = ExitNoReply;
    result.entry = {{"status", nullptr}, {"protocol", nullptr}, {"baud", nullptr}, {"settings", nullptr},
                    {"message", "skipped: " + why}, {"skipped", true}};
    session.out() << "skipped: " << why << '\n';
    return result;
}

int PrintHistory(const std::vector<PortAddress>& ports)
{
    std::vector<HistoryEntry> entries;
    if (const std::string why = ReadHistory(entries); !why.empty()) {
        std::cerr << "history: " << why << std::endl;
        return ExitBadInput;
    }
    std::vector<std::string> cards;
    // Ports that were named are listed even without a write, as "0 writes". With none named, the
    // cards come from the entries, each once, in the order they first appear.
    for (const PortAddress& port : ports)
        cards.push_back(HistoryCard(port));
    if (ports.empty())
        for (const HistoryEntry& entry : entries)
            if (std::find(cards.begin(), cards.end(), entry.card) == cards.end())
                cards.push_back(entry.card);
    // Reached only when no port was named and the history is empty. That is still a success.
    if (cards.empty())
        std::cerr << "history: no write has been kept yet" << std::endl;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto card = CardHistory(entries, cards[i]);
        std::cout << cards[i] << ": " << card.size() << (card.size() == 1 ? " write" : " writes") << '\n';
        // Numbered from 1 in the order CardHistory gives, which UndoOnPort indexes too, so a
        // number shown here is the one --entry takes.
        for (std::size_t n = 0; n < card.size(); ++n)
            std::cout << "  " << n + 1 << "  " << EntryTitle(card[n]) << "\n     before: " << BeforeText(card[n])
                      << '\n';
    }
    std::cout.flush();
    return ExitSuccess;
}

PortResult UndoOnPort(PortSession& session, int entry)
{
    std::vector<HistoryEntry> entries;
    if (const std::string why = ReadHistory(entries); !why.empty()) {
        session.err() << "undo: " << why << "; nothing was sent" << std::endl;
        return {ExitBadInput, {}};
    }
    const std::string card = HistoryCard(session.port());
    const auto history = CardHistory(entries, card);
    // With 3 writes, entry 3 is the last one accepted and becomes index 2; entry 4 is refused.
    // Only the upper end is tested: `entry` must be at least 1, as the command's option range
    // ensures, or the index below would wrap.
    if (history.empty() || entry > static_cast<int>(history.size())) {
        session.err() << "undo: the history holds " << (history.empty() ? "no" : std::to_string(history.size()))
                      << " write" << (history.size() == 1 ? "" : "s") << " to the card on " << session.port().name()
                      << (card == session.port().name() ? "" : " (" + card + ")") << "; nothing was sent"
                      << std::endl;
        return {ExitBadInput, {}};
    }
    const HistoryEntry& undone = history[static_cast<std::size_t>(entry - 1)];
    CardRecord before;
    // `before` is filled from the entry, and a text returned means it cannot be, for instance when
    // nothing was known of the card then.
    if (const std::string why = RestoreInto(undone, before); !why.empty()) {
        session.err() << "undo: " << why << "; nothing was sent" << std::endl;
        return {ExitBadInput, {}};
    }
    session.err() << "undo: writing back what the card held before " << EntryTitle(undone) << ": "
                  << BeforeText(undone) << std::endl;
    // The undo is a write like any other and gets its own entry. It is recorded only after the
    // history was read, so that the new entry cannot shift the number the user gave.
    if (const int refused = KeepBeforeWrite(session, {}, "undo"))
        return {refused, {}};
    // When only the times were known, `before` has initial values for the rest, and a full update
    // would write those to the card. Just the two times are sent, both given, so the card is not
    // read first.
    if (undone.known == KnownBefore::Times)
        return SetTimesOnPort(session, before.editText(CardEdit::Signaltimesetting),
                              before.editText(CardEdit::SDDelaytime), false);
    return UpdateOnPort(session, before, true, session.protocols());
}
