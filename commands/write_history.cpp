/*
 * Converts the history of writes to and from JSON text, keeps the list within its limit per card,
 * and loads an entry's earlier values back into controls. The list runs from oldest to newest, and
 * trimming, removal and CardHistory go by that order, not by the time strings. ParseHistory looks
 * only at the shape of `before`; the values are tried on a scratch CardRecord when an entry is
 * described as settings or restored. The list belongs to the caller, and no state is kept between
 * calls.
 */
#include "write_history.h"

#include <algorithm>

#include "card_record.h"

namespace {

// ParseHistory demands exactly this name and version, so changing either makes it refuse the texts
// written before.
constexpr const char* FormatName = "relaycard write history";
constexpr int FormatVersion = 1;

// These words are what ParseHistory compares against, so a word changed here must change there
// too.
const char* KnownName(KnownBefore known)
{
    switch (known) {
    case KnownBefore::Times: return "times";
    case KnownBefore::Settings: return "settings";
    case KnownBefore::Nothing: break;
    }
    return "nothing";
}

SettingsJson TimesJson(const CardControls& card)
{
    // Taken out of the full document, so the two times have the same keys and JSON form as in a
    // settings entry.
    SettingsJson whole = SettingsToJson(card);
    return {{"input_signal_time", whole.at("input_signal_time")}, {"shutdown_delay", whole.at("shutdown_delay")}};
}

// Why an entry's `before` is no card's values, or empty.
std::string BeforeProblem(const HistoryEntry& entry)
{
    CardRecord scratch;
    switch (entry.known) {
    case KnownBefore::Nothing:
        return "";
    case KnownBefore::Times: {
        // Two times alone are no complete document, so they are laid over the default record's
        // settings and the whole goes through SettingsFromJson, under the same rules as a full
        // entry. A missing time becomes null and so reaches that check as well. value() throws on
        // anything but an object, which BeforeShaped rules out for parsed entries.
        SettingsJson whole = SettingsToJson(scratch);
        whole["input_signal_time"] = entry.before.value("input_signal_time", SettingsJson());
        whole["shutdown_delay"] = entry.before.value("shutdown_delay", SettingsJson());
        return SettingsFromJson(whole, scratch);
    }
    case KnownBefore::Settings:
        return SettingsFromJson(entry.before, scratch);
    }
    return "";
}

// The shape an entry's `before` must have for its `known`; what it holds is
// checked when it is written back, so one odd value spoils only its entry.
bool BeforeShaped(const HistoryEntry& entry)
{
    return entry.known == KnownBefore::Nothing ? entry.before.is_null() : entry.before.is_object();
}

// Copies a string member out; `into` is written only when the key is there and holds a string.
bool Text(const SettingsJson& object, const char* key, std::string& into)
{
    const auto at = object.find(key);
    if (at == object.end() || !at->is_string())
        return false;
    into = at->get<std::string>();
    return true;
}

}  // namespace

HistoryEntry KnownSettings(const CardControls& card)
{
    // Only `known` and `before` are filled; card, port, time, program and write stay empty for the
    // caller to set.
    HistoryEntry entry;
    entry.known = KnownBefore::Settings;
    entry.before = SettingsToJson(card);
    return entry;
}

HistoryEntry KnownTimes(const CardControls& card)
{
    HistoryEntry entry;
    entry.known = KnownBefore::Times;
    entry.before = TimesJson(card);
    return entry;
}

std::string ParseHistory(const std::string& text, std::vector<HistoryEntry>& entries)
{
    if (text.empty()) {
        entries.clear();
        return "";
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // test catches.
    const SettingsJson document = SettingsJson::parse(text, nullptr, false);
    if (document.is_discarded())
        return "not valid JSON";
    if (!document.is_object() || document.value("format", "") != FormatName)
        return std::string("not a ") + FormatName;
    if (!document.contains("version") || document["version"] != FormatVersion)
        return "a version of the history this program does not know";
    const auto list = document.find("entries");
    if (list == document.end() || !list->is_array())
        return "no list of entries";
    // Entries gather in a local list, so a bad one late in the text cannot leave the caller with
    // half a history.
    std::vector<HistoryEntry> read;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const SettingsJson& item = (*list)[i];
        // Counted from 1 for people: the first item is reported as "entry 1: ".
        const std::string where = "entry " + std::to_string(i + 1) + ": ";
        HistoryEntry entry;
        std::string known;
        if (!item.is_object() || !Text(item, "card", entry.card) || !Text(item, "port", entry.port) ||
            !Text(item, "time", entry.time) || !Text(item, "program", entry.program) ||
            !Text(item, "write", entry.write) || !Text(item, "known", known) || !item.contains("before"))
            return where + "missing or malformed fields";
        // "nothing" needs no assignment, being the default of a new entry; any other word is
        // refused.
        if (known == "settings")
            entry.known = KnownBefore::Settings;
        else if (known == "times")
            entry.known = KnownBefore::Times;
        else if (known != "nothing")
            return where + "\"known\" is \"" + known + "\"";
        entry.before = item["before"];
        if (!BeforeShaped(entry))
            return where + "\"before\" does not fit \"known\": \"" + known + "\"";
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return "";
}

std::string HistoryText(const std::vector<HistoryEntry>& entries)
{
    SettingsJson list = SettingsJson::array();
    for (const HistoryEntry& entry : entries)
        list.push_back({{"card", entry.card},
                        {"port", entry.port},
                        {"time", entry.time},
                        {"program", entry.program},
                        {"write", entry.write},
                        {"known", KnownName(entry.known)},
                        {"before", entry.before}});
    const SettingsJson document = {{"format", FormatName}, {"version", FormatVersion}, {"entries", list}};
    return document.dump(1) + "\n";
}

void AddToHistory(std::vector<HistoryEntry>& entries, HistoryEntry entry)
{
    // Copied first, because `entry` is moved from on the next line and the counting still needs
    // its card.
    const std::string card = entry.card;
    entries.push_back(std::move(entry));
    auto count = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const HistoryEntry& each) { return each.card == card; }));
    // The count includes the new entry. With 100 kept already it is 101, so the walk from the
    // front erases the card's first entry and stops at 100. If a parsed history held more, the
    // loop goes on until the limit is met. erase() returns the next position, so the iterator
    // advances only when nothing was erased.
    for (auto at = entries.begin(); count > HistoryPerCard && at != entries.end();) {
        if (at->card == card) {
            at = entries.erase(at);
            --count;
        } else {
            ++at;
        }
    }
}

bool RemoveFromHistory(std::vector<HistoryEntry>& entries, const HistoryEntry& entry)
{
    const auto same = [&](const HistoryEntry& each) {
        return each.card == entry.card && each.port == entry.port && each.time == entry.time &&
               each.program == entry.program && each.write == entry.write && each.known == entry.known &&
               each.before == entry.before;
    };
    // Searched from the back, so of several equal entries the newest is the one found.
    const auto found = std::find_if(entries.rbegin(), entries.rend(), same);
    if (found == entries.rend())
        return false;
    // A reverse iterator's base() lies one past its element. For a match at index 3, found.base()
    // is index 4 and std::next(found).base() is index 3, the entry to erase.
    entries.erase(std::next(found).base());
    return true;
}

std::vector<HistoryEntry> CardHistory(const std::vector<HistoryEntry>& entries, const std::string& card)
{
    std::vector<HistoryEntry> ours;
    for (auto at = entries.rbegin(); at != entries.rend(); ++at)
        if (at->card == card)
            ours.push_back(*at);
    return ours;
}

std::string BeforeText(const HistoryEntry& entry)
{
    switch (entry.known) {
    case KnownBefore::Nothing:
        return "nothing was known of the card before this write";
    case KnownBefore::Times:
        return "input_signal_time: " + entry.before["input_signal_time"].dump() +
               ", shutdown_delay: " + entry.before["shutdown_delay"].dump() + " (the times alone)";
    case KnownBefore::Settings: {
        // The values are loaded into a throwaway record, which both checks them and gives
        // SettingsLine something to print.
        CardRecord record;
        const std::string problem = SettingsFromJson(entry.before, record);
        return problem.empty() ? SettingsLine(record) : "values no card holds: " + problem;
    }
    }
    return "";
}

std::string RestoreInto(const HistoryEntry& entry, CardControls& controls)
{
    if (entry.known == KnownBefore::Nothing)
        return "nothing was known of the card before that write (" + entry.write + " at " + entry.time +
               "); there is nothing to write back";
    // Both times have passed before either edit is set, so a bad second one cannot leave the
    // controls half changed. This also ensures that the two keys read below exist.
    if (const std::string problem = BeforeProblem(entry); !problem.empty())
        return "the history holds values no card holds: " + problem;
    if (entry.known == KnownBefore::Settings)
        return SettingsFromJson(entry.before, controls);
    // A JSON number dumps as its bare digits, the form an edit's text takes.
    controls.setEditText(CardEdit::Signaltimesetting, entry.before["input_signal_time"].dump());
    controls.setEditText(CardEdit::SDDelaytime, entry.before["shutdown_delay"].dump());
    return "";
}

std::string EntryTitle(const HistoryEntry& entry)
{
    // The card is added only when it differs from the port's name: COM1 gets "(/dev/ttyS0)" after
    // it, while a port given as /dev/ttyS0 is not named twice.
    return entry.time + " " + entry.write + " by " + entry.program + " on " + entry.port +
           (entry.card == entry.port ? "" : " (" + entry.card + ")");
}
