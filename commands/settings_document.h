#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_controls.h"

// The settings as the command-line tool shows and takes them: a text listing
// for people and a JSON document that `poll --json` prints and `update` reads,
// and that the window opens and saves. Pure functions over the control
// operations; no port, no console, no window toolkit.

using SettingsJson = nlohmann::ordered_json;

// One line per setting, the item texts of the window's lists, and the 32
// summary-alarm boxes by caption with the hidden ones marked.
std::string SettingsText(const CardControls& controls);

SettingsJson SettingsToJson(const CardControls& controls);

// Loads a document of the SettingsToJson shape into the controls, the two
// times as edit texts. Every key but "relay4" must be present, no other key
// may be; values must be in the range an update may send. On refusal returns
// a message that names the key ("relay2.source: ...") and leaves the
// controls unchanged.
std::string SettingsFromJson(const SettingsJson& document, CardControls& controls);

// Parses the text first; a syntax error, a document over DocumentSizeLimit,
// nesting deeper than the document's shape, a key given twice and anything
// after the document are refused like a bad key.
std::string SettingsFromJsonText(const std::string& text, CardControls& controls);

// The settings a poll reads, on one line: relays 1-3, input usage, the two
// times and both summary words.
std::string SettingsLine(const CardControls& controls);

// A setting that a poll reads back, by its key in the JSON document
// ("relay2.source", "summary_alarm_hidden.BOOST"), with its two values.
struct SettingDifference {
    std::string key;
    SettingsJson expected;
    SettingsJson actual;
};

// Every setting that a write sends and a poll reads back (relays 1-3, input
// usage, both times, all 32 summary bits; not relay 4, which no poll reads)
// where the two differ, in document order.
std::vector<SettingDifference> SettingsDifferences(const CardControls& expected, const CardControls& actual);

// The differences as a diff: "--- FROM", "+++ TO", then "-key: value" and
// "+key: value" for each.
std::string DiffText(const std::vector<SettingDifference>& differences, const std::string& from,
                     const std::string& to);

// [{"key": ..., "file": ..., "card": ...}, ...] under the two given names.
SettingsJson DifferencesJson(const std::vector<SettingDifference>& differences, const char* expectedName,
                             const char* actualName);
