#pragma once

#include <string>
#include <vector>

#include "port_address.h"
#include "write_history.h"

// The history of writes on disk, one file per user, shared by the window and
// relaycard-cli: $XDG_STATE_HOME/relaycard/write-history.json (by default
// ~/.local/state) on Linux, %LOCALAPPDATA%\relaycard\write-history.json on
// Windows. Every change is made under a lock and replaces the file whole, so
// two programs writing at once lose nothing and a crash leaves the old file.
// A damaged file is reported and left as it is, never overwritten.

// The file's path; empty when there is no state folder (no HOME), with why.
std::string WriteHistoryPath(std::string& problem);

// The card a port names, as the history keys it: the device it resolves to
// (a link followed: "COM1" and /dev/serial/by-id/... are one card), or its URL.
std::string HistoryCard(const PortAddress& port);

// An entry of `port` for a write by `program` made now; `known` says what
// was known of the card (KnownSettings, KnownTimes, or a plain entry).
HistoryEntry WriteEntry(HistoryEntry known, const PortAddress& port, const std::string& program,
                        const std::string& write);

// Adds `entry` to the file and returns once it is on the disk; empty on
// success, else why it was not kept ("/home/ann/.local/state/relaycard/
// write-history.json: damaged (not valid JSON); ..."). Threads that record at
// once share one change of the file, and its outcome.
std::string RecordWrite(const HistoryEntry& entry);

// Takes `entry` out of the file again: kept before a write that was never
// sent (its port did not open), it would offer to undo what never happened.
// Empty when it is gone (or was never there), else why it stays.
std::string ForgetWrite(const HistoryEntry& entry);

// Every entry of the file, in the order written; a missing file is an empty
// history. Empty on success, else why not.
std::string ReadHistory(std::vector<HistoryEntry>& entries);

// What the platform gives (write_history_file_posix.cpp, _win32.cpp).
namespace history_files {
// The per-user state folder for this program, or empty with why.
std::string StateFolder(std::string& problem);
// Runs `body` while holding the lock beside `path`; its result, or why the
// lock was not taken.
template <typename Body>
std::string Locked(const std::string& path, Body body);
std::string Lock(const std::string& path, void*& handle);
void Unlock(void* handle);
// The whole file; `missing` when there is none. Empty or why not.
std::string ReadWhole(const std::string& path, std::string& text, bool& missing);
// `text` in a new file beside `path`, flushed to the disk, then renamed over it.
std::string ReplaceWhole(const std::string& path, const std::string& text);
}  // namespace history_files

template <typename Body>
std::string history_files::Locked(const std::string& path, Body body)
{
    void* handle = nullptr;
    if (std::string problem = Lock(path, handle); !problem.empty())
        return problem;
    std::string result;
    try {
        result = body();
    } catch (...) {
        Unlock(handle);
        throw;
    }
    Unlock(handle);
    return result;
}
