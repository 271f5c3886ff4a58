#pragma once

#include <cstdint>

// A half-duplex adapter (RS-485 mostly) may hand back every byte it sends.
// With no card behind it, or before the card's answer, the reply then begins
// with the request itself: no check passes it, and the operator is told to
// look at the adapter's echo setting rather than at the card.

// At least this many bytes must repeat the request: as many as the shortest
// request, more than any genuine reply shares with its request.
constexpr int EchoLeastBytes = 8;

// True when the reply's first bytes, as many as both hold and at least
// EchoLeastBytes, are the request's own.
bool ReplyEchoesRequest(const std::uint8_t* request, int requestSize, const std::uint8_t* reply, int received);
