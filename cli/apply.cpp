#include "apply.h"

#include "document_shape.h"

#include "card_record.h"
#include "exit_codes.h"
#include "report_words.h"

namespace {

SettingsJson ProtocolJson(CardProtocol protocol)
{
    const char* name = ProtocolKey(protocol);
    return name ? SettingsJson(name) : SettingsJson(nullptr);
}

}  // namespace

SettingsJson MergedSettings(const SettingsJson& base, const SettingsJson& partial)
{
    if (!base.is_object() || !partial.is_object())
        return partial;
    SettingsJson merged = base;
    for (const auto& item : partial.items()) {
        const auto at = merged.find(item.key());
        if (at != merged.end() && at->is_object() && item.value().is_object())
            at->update(item.value());
        else
            merged[item.key()] = item.value();
    }
    return merged;
}

std::string ApplyDocumentRefusal(const SettingsJson& partial)
{
    // The window's initial values are a document every key of which loads.
    const CardRecord initial;
    CardRecord scratch;
    return SettingsFromJson(MergedSettings(SettingsToJson(initial), partial), scratch);
}

std::string LoadApplyDocument(const std::string& text, SettingsJson& partial)
{
    // The same limits as a whole settings document: two levels, each key once.
    const std::string problem = DocumentShapeProblem(text, 2);
    if (!problem.empty())
        return problem;
    try {
        partial = SettingsJson::parse(text);
    } catch (const SettingsJson::exception& error) {
        return std::string("(document): not valid JSON: ") + error.what();
    }
    return ApplyDocumentRefusal(partial);
}

PortResult ApplyOnPort(PortSession& session, const SettingsJson& partial, const ApplyOptions& options)
{
    PortResult result;
    result.entry["changed"] = false;
    CardCommands& commands = session.commands();
    const CommandOutcome read = commands.Poll(session.port(), session.protocols());
    if (read != CommandOutcome::Success) {
        result.status = session.finish();
        return result;
    }
    const CardProtocol answered = commands.AnsweredBy();
    const CardRecord card = session.record();
    result.entry["protocol"] = ProtocolJson(answered);
    result.entry["before"] = SettingsToJson(card);
    CardRecord wanted = card;
    // The document passed before the port was opened, so a refusal here is
    // of a value the card holds that no write may send, and the document
    // leaves in place.
    const std::string refusal = SettingsFromJson(MergedSettings(SettingsToJson(card), partial), wanted);
    if (!refusal.empty()) {
        session.err() << "apply: the card holds a value that no write may send, give the setting in the file: "
                      << refusal << "; nothing was written" << std::endl;
        result.status = ExitBadInput;
        return result;
    }

    const auto changes = SettingsDifferences(card, wanted);
    // In check mode "changed" says what a run would do, as Ansible reads it;
    // otherwise whether a write went out, which a failed write may have
    // changed the card with all the same.
    result.entry["changed"] = !changes.empty() && options.check;
    result.entry["after"] = SettingsToJson(wanted);
    result.entry["changes"] = DifferencesJson(changes, "before", "after");
    result.status = options.check && !changes.empty() ? ExitWouldChange : ExitSuccess;
    if (!changes.empty() && !options.check) {
        // Write in the protocol that just answered: a Modbus card would
        // otherwise sit out the text attempt first.
        if (const int refused = KeepBeforeWrite(session, KnownSettings(card), "apply")) {
            result.status = refused;
            return result;
        }
        const PortResult update =
            UpdateOnPort(session, wanted, options.verify,
                         answered == CardProtocol::Modbus ? ProtocolChoice::Modbus : ProtocolChoice::Text);
        result.wrote = update.wrote;
        result.entry["changed"] = update.wrote;
        result.status = update.status;
        if (update.entry.is_object())
            result.entry.update(update.entry);
        // After a verified write, what the card read back; otherwise what was sent.
        if (update.status == ExitSuccess && options.verify)
            result.entry["after"] = SettingsToJson(session.record());
        if (update.status != ExitSuccess)
            return result;
    }

    if (options.check)
        session.err() << "check: " << (changes.empty() ? "the card holds every setting given" : "the card differs")
                      << "; nothing was written" << std::endl;
    else if (changes.empty())
        session.err() << "ok: the card holds every setting given; nothing was written" << std::endl;
    // With json the document is printed by the caller, whatever the outcome.
    if (options.json)
        return result;
    for (const SettingDifference& change : changes)
        session.out() << change.key << ": " << change.expected.dump() << " -> " << change.actual.dump() << '\n';
    if (changes.empty())
        session.out() << "unchanged\n";
    session.out().flush();
    return result;
}
