#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "card_controls.h"

// The settings as the command-line tool shows and takes them: a text listing
// for people and a JSON document that `poll --json` prints and `update` reads.
// Pure functions over the control operations; no port, no console.

using SettingsJson = nlohmann::ordered_json;

// Relay 4 is never read by a poll and the window offers no way to change it,
// so every update sends it as these positions.
constexpr int Relay4Source = 3;   // "3:On Bypass"
constexpr int Relay4Contact = 0;  // "Normal Open"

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

// Parses the text first; a syntax error is refused like a bad key.
std::string SettingsFromJsonText(const std::string& text, CardControls& controls);
