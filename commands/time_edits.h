#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The two time edits: what they accept and how their text becomes a number.
// The command flow, the settings document and the command line share these.

// The input signal confirm time, seconds.
inline constexpr int SignalTimeLeast = 1;
inline constexpr int SignalTimeMost = 9;
// The delay before shutdown, seconds.
inline constexpr int ShutdownDelayLeast = 0;
inline constexpr int ShutdownDelayMost = 9999;

// Text to signed 32-bit integer: optional blanks, an optional sign, decimal
// digits. Empty optional when the text is no whole number in range.
std::optional<std::int32_t> ParseInt32(const std::string& text);
std::string ConversionErrorText(const std::string& text);

// The key filter of the two time edits: digits and backspace pass.
bool KeyAllowed(int character);
