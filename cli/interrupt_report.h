#pragma once

#include <cstdint>

// SIGINT and SIGTERM end relaycard-cli with a line saying which writes had
// gone to a card by then (the card may have taken them), and the status of
// a process ended by the signal: 130, 143.
void InstallInterruptReport();

// A request about to be sent on some port: counted when it changes a card's
// settings (once it is on its way, the card may take it).
void NoteRequestSent(const std::uint8_t* frame, int count);

// A process ended by signal N exits with 128 + N, as the shell reports it.
inline constexpr int InterruptStatusBase = 128;
