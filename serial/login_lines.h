#pragma once

#include <functional>
#include <string>
#include <vector>

// The login records of utmp, which every user may read: what can still be
// known of another user's terminals when /proc hides their processes
// (mounted with hidepid). Linux only.

// One record: a getty waiting on a line, or a user logged in on it.
struct LoginRecord {
    enum class Kind { Other, Getty, User } kind = Kind::Other;
    long pid = 0;
    std::string line;  // the terminal under /dev: "ttyS0", "pts/3"
    std::string user;
};

// The records of the utmp file at `path`; none when it cannot be read.
std::vector<LoginRecord> ReadLoginRecords(const std::string& path);

// Why a terminal is taken by a login, from the records whose line
// `isTerminal` says is it and whose process `alive` says lives (a session
// that ended without a word leaves its record behind); empty when none is.
std::string LoginReason(const std::vector<LoginRecord>& records,
                        const std::function<bool(const std::string& line)>& isTerminal,
                        const std::function<bool(long pid)>& alive);
