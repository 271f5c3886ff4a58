#pragma once

#include <sys/types.h>
#include <utmp.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// A utmp file of a test's own (RELAYCARD_UTMP), as login programs write it.
struct UtmpEntry {
    short type;  // USER_PROCESS, LOGIN_PROCESS, DEAD_PROCESS ...
    pid_t pid;
    std::string line;  // under /dev
    std::string user;
};

inline bool WriteUtmpFile(const std::string& path, const std::vector<UtmpEntry>& entries)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const UtmpEntry& entry : entries) {
        struct utmp record {};
        record.ut_type = entry.type;
        record.ut_pid = entry.pid;
        std::strncpy(record.ut_line, entry.line.c_str(), sizeof record.ut_line - 1);
        std::strncpy(record.ut_user, entry.user.c_str(), sizeof record.ut_user - 1);
        out.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
    return static_cast<bool>(out);
}
