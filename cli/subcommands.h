#pragma once

#include <string>

#include "card_record.h"
#include "port_session.h"
#include "settings_document.h"
#include "write_history.h"

// What each command does on one port. The same bodies run for a single
// port, printing as they always did, and for each port of a several-port
// run, where a port's lines are gathered and printed under its name.

// How a command prints: the full listing for one port, or one line (and a
// JSON entry) per port when several run.
enum class Layout { Single, PerPort };

struct PortResult {
    int status = 0;      // exit status of this port
    SettingsJson entry;  // this port's fields for a keyed --json object (PerPort)
    bool wrote = false;  // a write went out: the card may have changed, whatever the status
};

// Before a write: what is known of the card goes into the history of
// writes, so the write can be undone. 0 when kept; else the status of a
// refusal, said on err: nothing is sent when the history cannot keep it.
int KeepBeforeWrite(PortSession& session, HistoryEntry known, const std::string& write);

PortResult PollOnPort(PortSession& session, bool json, Layout layout);

// `sent` is the loaded file; verify polls the card back and compares, in the
// protocol that took the write.
PortResult UpdateOnPort(PortSession& session, const CardRecord& sent, bool verify, ProtocolChoice protocols);

// Polls and compares with the settings `partial` gives (any subset of the
// keys `poll --json` prints); status 0 equal, 1 differs.
PortResult DiffOnPort(PortSession& session, const SettingsJson& partial, const std::string& fileName, bool json);

PortResult DefaultsOnPort(PortSession& session);
// An empty time is the one the card holds, read by a poll first. `keep`:
// the write goes into the history of writes first (undo keeps its own).
PortResult SetTimesOnPort(PortSession& session, const std::string& signalTime, const std::string& delay,
                          bool keep = true);

// `history`: the history of writes, of every card or of the ports given,
// newest first and numbered as `undo --entry` takes them.
int PrintHistory(const std::vector<PortAddress>& ports);

// `undo`: writes back what the card held before the write numbered `entry`
// (1, the last) of its history; refused when nothing was known then.
PortResult UndoOnPort(PortSession& session, int entry);

// The Poll exchanges alone, text at 2400 baud then Modbus RTU at 9600; one
// line on out, what answered and the settings, or why nothing did.
PortResult ScanPort(PortSession& session);

// A port scan leaves alone: "skipped: WHY" on out, status null and "skipped"
// in its entry. Counts as no card found.
PortResult SkipScan(PortSession& session, const std::string& why);
