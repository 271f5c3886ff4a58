/*
 * Turns a card's settings, read through CardControls, into a text table, a single line or a JSON
 * document, and loads such a document back. A load goes in stages: the raw text passes the shape
 * check, is parsed, and its keys and values are checked while they go into a scratch record, which
 * reaches the caller's controls only when nothing was refused. A refusal is thrown inside the
 * loader and returned as a "KEY: why" string, empty for success. Comparisons work on the JSON form
 * of both sides, so differences carry the document's own keys.
 */
#include "settings_document.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "card_record.h"
#include "card_settings.h"
#include "document_shape.h"
#include "time_edits.h"

namespace {

// Indexed by relay number less one: relay 4 is RelayKeys[3].
const char* const RelayKeys[4] = {"relay1", "relay2", "relay3", "relay4"};
const char* const SummaryShownKey = "summary_alarm";
const char* const SummaryHiddenKey = "summary_alarm_hidden";

// The list's text at a position, or null when the position is outside the list, as with nothing
// selected. The >= test relies on CardList's order: every list from RL1_OpenClose on, except
// INPUT, which is handled before it, is taken as a contact list and the rest as source lists.
const char* ItemText(CardList list, int position)
{
    if (position < 0 || position >= ListItemCount(list))
        return nullptr;
    const auto at = static_cast<std::size_t>(position);
    if (list == CardList::INPUT)
        return InputUsageItems[at];
    if (list >= CardList::RL1_OpenClose)
        return RelayContactItems[at];
    return RelaySourceItems[at];
}

std::string ItemOrNone(const CardControls& controls, CardList list)
{
    const char* text = ItemText(list, controls.selectedPosition(list));
    return text ? text : "(nothing selected)";
}

// Nothing selected becomes JSON null here, not the words ItemOrNone shows, so that a load can tell
// it from an item's text and refuse it.
SettingsJson ListJson(const CardControls& controls, CardList list)
{
    const char* text = ItemText(list, controls.selectedPosition(list));
    return text ? SettingsJson(text) : SettingsJson(nullptr);
}

SettingsJson EditJson(const CardControls& controls, CardEdit edit)
{
    const std::string text = controls.editText(edit);
    if (const auto value = ParseInt32(text))
        return *value;
    return text;  // not a number: shown as it stands, refused by a load
}

std::string Quoted(const SettingsJson& value)
{
    // Escaped to ASCII: a bidi control (U+202E) in a hostile value would turn
    // the rest of the refusal around, a control character reach the terminal.
    return Clipped(value.dump(-1, ' ', true, SettingsJson::error_handler_t::replace));
}

// Refusal carried out of the loader; what() names the key.
struct Refusal {
    std::string message;
};

// Being noreturn lets the value readers below end in a refusal without a return after it.
[[noreturn]] void Refuse(const std::string& key, const std::string& why) { throw Refusal{key + ": " + why}; }

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits from one text to the other, case aside: insertions, deletions,
// substitutions and swaps of two neighbours ("dealy" is one from "delay").
std::size_t EditDistance(const std::string& from, const std::string& to)
{
    const std::string a = Lower(from), b = Lower(to);
    // d[i][j] is the least number of edits from the first i letters of a to the first j of b. Row
    // 0 and column 0 are pure insertions and deletions, and the answer is in the last cell.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] =
                std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The swap of two neighbours. For "dealy" and "delay" at i = 4, j = 4 the pairs "al"
            // and "la" cross, so the cell becomes d[2][2] + 1 = 1, where substitutions alone would
            // give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The key a misspelling most likely meant, among those the object lacks,
// else among all (apply's partial document lies over the card's full one):
// at most two edits away, and fewer than half the key's letters.
std::string Likeliest(const std::string& key, const SettingsJson& object, const std::set<std::string>& known,
                      bool amongMissing = true)
{
    // The distance table grows with the key's length, and the key comes from the document, so a
    // very long one gets no suggestion.
    if (key.size() > 100)
        return {};
    std::string best;
    // One more than the most edits allowed, so the strict comparison below admits 1 or 2. On a tie
    // the first candidate in the set's sorted order stays.
    std::size_t bestDistance = 3;
    for (const std::string& candidate : known) {
        if (amongMissing && object.contains(candidate))
            continue;
        const std::size_t distance = EditDistance(key, candidate);
        // The second test keeps short names from matching nearly anything: a candidate of four
        // letters allows one edit, since 2 * 2 is not below 4, while "relay1" with six allows two.
        if (distance < bestDistance && 2 * distance < candidate.size()) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // The second pass looks at all known keys and is called with amongMissing false, so it cannot
    // call itself again. In a document that lacks only relay4, "relay5" is one edit from four
    // keys, and the first pass names relay4.
    return best.empty() && amongMissing ? Likeliest(key, object, known, false) : best;
}

// Unknown keys first, then missing ones, so a misspelt key is named as such.
void CheckKeys(const SettingsJson& object, const std::string& path,
               const std::vector<std::string>& required, const std::vector<std::string>& optional = {})
{
    const std::string prefix = path.empty() ? "" : path + ".";
    // Must come before the loops below, which treat the value as an object. Once CheckKeys
    // returns, callers may use at() on each required key without it throwing.
    if (!object.is_object())
        Refuse(path.empty() ? "(document)" : path, "expected a JSON object, got " + Quoted(object));
    std::set<std::string> known(required.begin(), required.end());
    known.insert(optional.begin(), optional.end());
    for (const auto& item : object.items()) {
        if (known.count(item.key()))
            continue;
        const std::string meant = Likeliest(item.key(), object, known);
        Refuse(prefix + KeyText(item.key()),
               "unknown key" + (meant.empty() ? "" : "; did you mean " + prefix + meant + "?"));
    }
    for (const auto& key : required) {
        if (!object.contains(key))
            Refuse(prefix + key, "missing");
    }
}

std::string ItemChoices(CardList list)
{
    const int count = ListItemCount(list);
    std::string choices;
    for (int position = 0; position < count; ++position)
        choices += (position ? ", " : "") + Quoted(ItemText(list, position));
    return choices + " or a position 0.." + std::to_string(count - 1);
}

// Takes an item by its exact text, case included, or by its position as an integer. A string of
// digits is compared as text and 2.0 is no integer, so neither counts as a position.
int ListPosition(const SettingsJson& value, CardList list, const std::string& key)
{
    const int count = ListItemCount(list);
    if (value.is_string()) {
        for (int position = 0; position < count; ++position) {
            if (value.get<std::string>() == ItemText(list, position))
                return position;
        }
    } else if (value.is_number_integer()) {
        // An unsigned value too large for long long turns negative here and fails the lower bound.
        const auto position = value.get<long long>();
        if (position >= 0 && position < count)
            return static_cast<int>(position);
    }
    Refuse(key, Quoted(value) + " is not an item of the list; expected one of " + ItemChoices(list));
}

// Refuses 5.0 and "5" as well as fractions, because the JSON value must itself be an integer. The
// bounds are ints and both belong to the range, so the cast after the check loses nothing.
std::int32_t WholeNumber(const SettingsJson& value, const std::string& key, int low, int high)
{
    if (!value.is_number_integer())
        Refuse(key, "expected a whole number " + std::to_string(low) + ".." + std::to_string(high) +
                        ", got " + Quoted(value));
    const auto number = value.get<long long>();
    if (number < low || number > high)
        Refuse(key, Quoted(value) + " is out of range " + std::to_string(low) + ".." + std::to_string(high));
    return static_cast<std::int32_t>(number);
}

// The captions of the two 16-bit summary words that belong to one group, shown or hidden. Every
// bit falls in exactly one of the two groups.
std::vector<std::string> SummaryCaptionsOf(bool shown)
{
    std::vector<std::string> captions;
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            if (SummaryBoxShown(word, bit) == shown)
                captions.emplace_back(SummaryCaptions[word][bit]);
    return captions;
}

void LoadSummary(const SettingsJson& object, const std::string& key, bool shown, CardControls& controls)
{
    // Every caption of the group must be present and no other, so a box of the other group is
    // refused as an unknown key, and at() below finds each one.
    CheckKeys(object, key, SummaryCaptionsOf(shown));
    for (int word = 0; word < 2; ++word) {
        for (int bit = 0; bit < 16; ++bit) {
            if (SummaryBoxShown(word, bit) != shown)
                continue;
            const SettingsJson& tick = object.at(SummaryCaptions[word][bit]);
            if (!tick.is_boolean())
                Refuse(key + "." + SummaryCaptions[word][bit], "expected true or false, got " + Quoted(tick));
            controls.setTicked(word, bit, tick.get<bool>());
        }
    }
}

// Writes the controls as it goes and throws at the first refusal, which can leave them half
// filled. It must therefore be given a scratch record, as SettingsFromJson does.
void Load(const SettingsJson& document, CardControls& controls)
{
    CheckKeys(document, "",
              {"relay1", "relay2", "relay3", "input_usage", "input_signal_time", "shutdown_delay",
               SummaryShownKey, SummaryHiddenKey},
              {"relay4"});
    for (int relay = 1; relay <= 4; ++relay) {
        const std::string key = RelayKeys[relay - 1];
        if (!document.contains(key))
            continue;  // relay 4 may be left out: it is fixed
        const SettingsJson& row = document.at(key);
        CheckKeys(row, key, {"source", "contact"});
        const int source = ListPosition(row.at("source"), RelaySourceList(relay), key + ".source");
        const int contact = ListPosition(row.at("contact"), RelayContactList(relay), key + ".contact");
        // A relay 4 row that is present must name the fixed pair, so a document cannot appear to
        // change it. When the row is left out, the controls keep the relay 4 they had.
        if (relay == 4) {
            if (source != Relay4Source)
                Refuse(key + ".source", std::string("relay 4 is not read by a poll and always goes to the card as ") +
                                            Quoted(RelaySourceItems[Relay4Source]));
            if (contact != Relay4Contact)
                Refuse(key + ".contact", std::string("relay 4 is not read by a poll and always goes to the card as ") +
                                             Quoted(RelayContactItems[Relay4Contact]));
        }
        controls.selectPosition(RelaySourceList(relay), source);
        controls.selectPosition(RelayContactList(relay), contact);
    }
    // Null is what SettingsToJson writes when nothing is selected, so it gets a message of its own
    // before ListPosition would refuse it as no item.
    const SettingsJson& usage = document.at("input_usage");
    if (usage.is_null())
        Refuse("input_usage", "nothing selected; expected one of " + ItemChoices(CardList::INPUT));
    controls.selectPosition(CardList::INPUT, ListPosition(usage, CardList::INPUT, "input_usage"));
    // The times go in as the edits' texts; Update All parses them again.
    const auto signal =
        WholeNumber(document.at("input_signal_time"), "input_signal_time", SignalTimeLeast, SignalTimeMost);
    const auto delay =
        WholeNumber(document.at("shutdown_delay"), "shutdown_delay", ShutdownDelayLeast, ShutdownDelayMost);
    controls.setEditText(CardEdit::Signaltimesetting, std::to_string(signal));
    controls.setEditText(CardEdit::SDDelaytime, std::to_string(delay));
    LoadSummary(document.at(SummaryShownKey), SummaryShownKey, true, controls);
    LoadSummary(document.at(SummaryHiddenKey), SummaryHiddenKey, false, controls);
}

// Pads to a column width but never cuts: a longer text pushes the next column to the right.
std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string SettingsText(const CardControls& controls)
{
    std::ostringstream out;
    constexpr std::size_t LabelWidth = 24;
    constexpr std::size_t SourceWidth = 40;
    out << Padded("", LabelWidth) << Padded("RELAY STATUS", SourceWidth) << "NORMAL OPEN/CLOSE\n";
    for (int relay = 1; relay <= 4; ++relay) {
        out << Padded("RELAY" + std::to_string(relay) + ":", LabelWidth)
            << Padded(ItemOrNone(controls, RelaySourceList(relay)), SourceWidth)
            << ItemOrNone(controls, RelayContactList(relay));
        if (relay == 4)
            out << "  (not read by a poll; every update sends it as shown)";
        out << '\n';
    }
    out << Padded("Input Signal Used as:", LabelWidth) << ItemOrNone(controls, CardList::INPUT) << '\n';
    out << Padded("Input Signal Confirm:", LabelWidth) << controls.editText(CardEdit::Signaltimesetting)
        << " Seconds\n";
    out << Padded("Delay Before shutdown:", LabelWidth) << controls.editText(CardEdit::SDDelaytime)
        << " Seconds\n";
    char words[64];
    std::snprintf(words, sizeof words, "SummaryMask0 0x%04X, SummaryMask1 0x%04X",
                  static_cast<unsigned>(SummaryWord(controls, 0)), static_cast<unsigned>(SummaryWord(controls, 1)));
    out << Padded("Summary alarm list:", LabelWidth) << words << '\n';
    // Lists all 32 bits, hidden ones marked, so that the two mask words above can be checked
    // against the boxes bit by bit.
    for (int word = 0; word < 2; ++word) {
        for (int bit = 0; bit < 16; ++bit) {
            out << "  [" << (controls.ticked(word, bit) ? 'x' : ' ') << "] "
                << Padded(SummaryCaptions[word][bit], 16) << "SummaryMask" << word << " bit " << bit
                << (SummaryBoxShown(word, bit) ? "" : ", hidden") << '\n';
        }
    }
    return out.str();
}

// Builds the document that SettingsFromJson reads, with the same keys. It does not check values:
// an unselected list goes out as null and an edit that is no number as its text, and a load
// refuses both.
SettingsJson SettingsToJson(const CardControls& controls)
{
    SettingsJson document;
    for (int relay = 1; relay <= 4; ++relay) {
        SettingsJson row;
        row["source"] = ListJson(controls, RelaySourceList(relay));
        row["contact"] = ListJson(controls, RelayContactList(relay));
        document[RelayKeys[relay - 1]] = row;
    }
    document["input_usage"] = ListJson(controls, CardList::INPUT);
    document["input_signal_time"] = EditJson(controls, CardEdit::Signaltimesetting);
    document["shutdown_delay"] = EditJson(controls, CardEdit::SDDelaytime);
    // Two passes over the same bits, each keeping its own group. Each caption is a key, so
    // captions must be unique within a group or one tick would overwrite another.
    for (bool shown : {true, false}) {
        SettingsJson ticks = SettingsJson::object();
        for (int word = 0; word < 2; ++word)
            for (int bit = 0; bit < 16; ++bit)
                if (SummaryBoxShown(word, bit) == shown)
                    ticks[SummaryCaptions[word][bit]] = controls.ticked(word, bit);
        document[shown ? SummaryShownKey : SummaryHiddenKey] = ticks;
    }
    return document;
}

std::string SettingsFromJson(const SettingsJson& document, CardControls& controls)
{
    CardRecord loaded;
    // Starting from the caller's settings lets a part the document may omit, the relay 4 row, keep
    // its present value.
    CopySettings(controls, loaded);
    try {
        Load(document, loaded);
    } catch (const Refusal& refusal) {
        return refusal.message;
    }
    // Reached only when the whole document was accepted, so a refused one leaves the caller's
    // controls untouched.
    CopySettings(loaded, controls);
    return {};
}

std::string SettingsFromJsonText(const std::string& text, CardControls& controls)
{
    // An object of objects of values: nothing deeper is a settings document.
    const std::string problem = DocumentShapeProblem(text, 2);
    if (!problem.empty())
        return problem;
    SettingsJson document;
    try {
        document = SettingsJson::parse(text);
    } catch (const SettingsJson::exception& error) {  // the check above has refused what this throws on
        return std::string("(document): not valid JSON: ") + error.what();
    }
    return SettingsFromJson(document, controls);
}

std::string SettingsLine(const CardControls& controls)
{
    std::ostringstream out;
    // Relay 4 is left out, since its row is fixed and a poll does not read it.
    for (int relay = 1; relay <= 3; ++relay)
        out << "RELAY" << relay << " " << ItemOrNone(controls, RelaySourceList(relay)) << " / "
            << ItemOrNone(controls, RelayContactList(relay)) << "; ";
    char words[64];
    std::snprintf(words, sizeof words, "summary 0x%04X 0x%04X", static_cast<unsigned>(SummaryWord(controls, 0)),
                  static_cast<unsigned>(SummaryWord(controls, 1)));
    out << "input " << ItemOrNone(controls, CardList::INPUT) << "; confirm "
        << controls.editText(CardEdit::Signaltimesetting) << " s; delay " << controls.editText(CardEdit::SDDelaytime)
        << " s; " << words;
    return out.str();
}

// Both sides go through SettingsToJson, so they have the same keys and the lookups in the const
// documents always find theirs. Edit texts that parse to the same number count as equal. Relay 4
// is not compared, and the result keeps a fixed order: relays, input and times, then the summary
// ticks.
std::vector<SettingDifference> SettingsDifferences(const CardControls& expected, const CardControls& actual)
{
    const SettingsJson left = SettingsToJson(expected);
    const SettingsJson right = SettingsToJson(actual);
    std::vector<SettingDifference> differences;
    auto compare = [&](const std::string& key, const SettingsJson& a, const SettingsJson& b) {
        if (a != b)
            differences.push_back({key, a, b});
    };
    for (int relay = 1; relay <= 3; ++relay)
        for (const char* field : {"source", "contact"})
            compare(std::string(RelayKeys[relay - 1]) + "." + field, left[RelayKeys[relay - 1]][field],
                    right[RelayKeys[relay - 1]][field]);
    for (const char* key : {"input_usage", "input_signal_time", "shutdown_delay"})
        compare(key, left[key], right[key]);
    for (const char* group : {SummaryShownKey, SummaryHiddenKey})
        for (const auto& item : left[group].items())
            compare(std::string(group) + "." + item.key(), item.value(), right[group][item.key()]);
    return differences;
}

// Two lines for each difference in the manner of a unified diff: a delay of 300 against 600 gives
// "-shutdown_delay: 300" and "+shutdown_delay: 600". The two header lines are there even when the
// list is empty.
std::string DiffText(const std::vector<SettingDifference>& differences, const std::string& from, const std::string& to)
{
    std::string text = "--- " + from + "\n+++ " + to + "\n";
    for (const SettingDifference& difference : differences) {
        text += "-" + difference.key + ": " + difference.expected.dump() + "\n";
        text += "+" + difference.key + ": " + difference.actual.dump() + "\n";
    }
    return text;
}

SettingsJson DifferencesJson(const std::vector<SettingDifference>& differences, const char* expectedName,
                             const char* actualName)
{
    // Made an array explicitly, so that no differences gives [] and not null.
    SettingsJson list = SettingsJson::array();
    for (const SettingDifference& difference : differences)
        list.push_back({{"key", difference.key}, {expectedName, difference.expected}, {actualName, difference.actual}});
    return list;
}
