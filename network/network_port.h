#pragma once

#include <memory>
#include <string>

#include "transports.h"

// OpenNetworkPort (transports.h) opens a device server's port: the bounds
// and rates it keeps.

// The rate a tcp:// port is taken to run at: the card's text protocol rate.
constexpr int RawTcpBaud = 2400;

// The bounds of an open, and of the wait for a purge to be acknowledged. The
// negotiation's bound outlasts a server still letting go of the last client's
// session, which holds a new connection unanswered meanwhile (pyserial's
// server: up to its 3 s serial read time-out after the card's last byte,
// measured at 3.0-3.4 s on a busy 2-core machine, so 4 s left too little).
constexpr int ConnectTimeoutMs = 3000;
constexpr int NegotiationTimeoutMs = 6000;
constexpr int SettingsAckTimeoutMs = 1000;
constexpr int PurgeAckTimeoutMs = 250;

// How long a raw port is watched after its connection for the server's
// closing it at once (a port that already has its client): four times the
// connect's round trip, within these bounds.
constexpr int TurnAwayMinMs = 50;
constexpr int TurnAwayMaxMs = 500;
