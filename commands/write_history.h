#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "card_controls.h"
#include "settings_document.h"

// The history of writes: before each write to a card, what the writer knew
// the card held, so the write can be undone from the window or the command
// line alike. The format and its rules only; reading and writing the file
// is write_history_file's.

// What a writer knew of the card before its write: its whole settings (read
// or last written on this port), the two times alone (a Time Setting), or
// nothing. Nothing is said as nothing, never filled with guesses.
enum class KnownBefore { Nothing, Times, Settings };

struct HistoryEntry {
    std::string card;     // the port as resolved: its device, or its URL
    std::string port;     // as the writer named it ("COM1")
    std::string time;     // local time of the write, "2026-12-18 14:02:33"
    std::string program;  // "relaycard" or "relaycard-cli"
    std::string write;    // the write about to be made: "Update All", "update", ...
    KnownBefore known = KnownBefore::Nothing;
    // Settings: the document `poll --json` prints; Times: {"input_signal_time",
    // "shutdown_delay"}; Nothing: null.
    SettingsJson before;
};

// The writes kept for each card; the oldest go first.
inline constexpr std::size_t HistoryPerCard = 100;

// The entry for a writer that knew `card`'s settings, or its two times only.
HistoryEntry KnownSettings(const CardControls& card);
HistoryEntry KnownTimes(const CardControls& card);

// The file's text: every entry in the order written. Empty text is an empty
// history. A text that is not a history is refused with why ("" when good),
// and `entries` is then left alone.
std::string ParseHistory(const std::string& text, std::vector<HistoryEntry>& entries);
std::string HistoryText(const std::vector<HistoryEntry>& entries);

// Adds `entry` last; past HistoryPerCard entries of its card, that card's
// oldest are dropped. Other cards' entries stay.
void AddToHistory(std::vector<HistoryEntry>& entries, HistoryEntry entry);

// Takes out the newest entry equal to `entry` in every field (a write that
// was kept but never sent); false when there is none.
bool RemoveFromHistory(std::vector<HistoryEntry>& entries, const HistoryEntry& entry);

// One card's entries, newest first.
std::vector<HistoryEntry> CardHistory(const std::vector<HistoryEntry>& entries, const std::string& card);

// What writing the entry back would send, on one line, or why nothing can
// be: "nothing was known of the card before this write".
std::string BeforeText(const HistoryEntry& entry);

// The entry's values into `controls` (the times alone for Times); empty on
// success, else why nothing can be written back, controls unchanged.
std::string RestoreInto(const HistoryEntry& entry, CardControls& controls);

// "2026-12-18 14:02:33 Update All by relaycard on COM1 (/dev/ttyS0)".
std::string EntryTitle(const HistoryEntry& entry);
