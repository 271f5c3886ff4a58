#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "card_record.h"
#include "inventory.h"
#include "port_session.h"
#include "subcommands.h"

// `backup DIR`: each card's settings, as `poll --json` prints them, in
// DIR/<card>.json, and DIR/inventory.json, an inventory of the cards backed
// up (their ports, protocols and TLS files, no settings). `restore DIR`
// writes each card of that index back from its file, with --verify.

inline constexpr const char* BackupIndexName = "inventory.json";

// A card's name for a port named on the command line: its name with every
// character a file name may not hold as "_" ("/dev/ttyUSB0" -> "dev_ttyUSB0").
std::string CardNameOfPort(const std::string& portName);

// Polls the card and writes DIR/<name>.json whole or not at all (a file
// beside it renamed over it). Status as poll's, 1 (as for stdout) when the
// file cannot be written.
PortResult BackupOnPort(PortSession& session, const std::string& dir, const std::string& name);

// DIR/inventory.json for the cards whose status is 0, written as the files
// are; none when no card was backed up, said on `err`. Empty on success,
// else why the index could not be written.
std::string WriteBackupIndex(const std::string& dir, const std::vector<InventoryCard>& cards,
                             const std::vector<int>& statuses, std::ostream& err);

// DIR's index and every card's file, loaded and checked before any port is
// opened. Empty on success, else why not, naming the file.
std::string LoadBackup(const std::string& dir, std::vector<InventoryCard>& cards,
                       std::map<std::string, CardRecord>& documents);

// Writes `text` to `path` whole or not at all. Empty on success, else why not.
std::string WriteWhole(const std::string& path, const std::string& text);

// scan --inventory: an inventory of the cards that answered (their ports and
// the protocol each answered in), from scan's entries, port by port.
SettingsJson ScannedInventory(const std::vector<InventoryCard>& cards, const std::vector<SettingsJson>& entries);
