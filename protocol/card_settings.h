#pragma once

#include <array>
#include <cstdint>

#include "card_controls.h"

// Relay 4 is never read by a poll and the window offers no way to change it:
// it keeps the window's first positions, and every update sends them.
constexpr int Relay4Source = 3;   // "3:On Bypass"
constexpr int Relay4Contact = 0;  // "Normal Open"

// Item lists, summary-alarm captions and the encodings both protocols share.

constexpr int RelaySourceCount = 9;
constexpr int RelayContactCount = 2;
constexpr int InputUsageCount = 3;

extern const std::array<const char*, RelaySourceCount> RelaySourceItems;
extern const std::array<const char*, RelayContactCount> RelayContactItems;
extern const std::array<const char*, InputUsageCount> InputUsageItems;
// Captions of the 32 summary-alarm check boxes, [word][bit].
extern const char* const SummaryCaptions[2][16];
// Whether the window shows the box; the other 14 are hidden but still carried.
bool SummaryBoxShown(int word, int bit);

// Number of items of a list control (9, 2 or 3).
int ListItemCount(CardList list);

// A setting set as it arrives from the card, after the protocol's own checks.
struct ReceivedSettings {
    int relayContact[3] = {};  // relays 1..3: 0 normally open, 1 normally closed
    int relaySource[3] = {};   // range-tested when written
    unsigned inputSignalTime = 0;
    unsigned shutdownDelay = 0;
    int inputUsage = 0;        // no range test: outside 0..2 leaves nothing selected
    std::uint16_t summary[2] = {};
};

// A setting set as a write sends it, read from the controls and the two
// integer fields that Update All parsed.
struct OutgoingSettings {
    int relayContact[4] = {};  // selected positions, -1 when nothing selected
    int relaySource[4] = {};
    std::int32_t inputSignalTime = 0;
    std::int32_t shutdownDelay = 0;
    int inputUsage = 0;
    std::uint16_t summary[2] = {};
};

// Writes a received set into the controls in the fixed order: relays 1..3
// (contact, then source with its range test), the two edits, the input usage,
// the 32 boxes in wire order. Stops with ResultOverRange on a bad source,
// leaving what it already wrote.
int WriteReceivedSettings(CardControls& controls, const ReceivedSettings& received);

OutgoingSettings ReadSettingsForWrite(const CardControls& controls,
                                      std::int32_t inputSignalTime,
                                      std::int32_t shutdownDelay);

std::uint16_t SummaryWord(const CardControls& controls, int word);
