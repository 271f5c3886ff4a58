#include "login_lines.h"

#include <utmp.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace {

// A fixed-size field of a record, up to its first NUL; only printable ASCII
// is shown, as the file names what any login program wrote there.
template <std::size_t N>
std::string Field(const char (&field)[N])
{
    std::string text;
    for (std::size_t i = 0; i < N && field[i] != 0; ++i)
        text += std::isprint(static_cast<unsigned char>(field[i])) ? field[i] : '?';
    return text;
}

}  // namespace

std::vector<LoginRecord> ReadLoginRecords(const std::string& path)
{
    std::vector<LoginRecord> records;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
    if (!file)
        return records;
    // A utmp file holds one record a login line: a few dozen on a busy machine.
    constexpr std::size_t MostRecords = 4096;
    struct utmp entry {};
    while (records.size() < MostRecords && std::fread(&entry, sizeof entry, 1, file.get()) == 1) {
        LoginRecord record;
        record.kind = entry.ut_type == USER_PROCESS                                     ? LoginRecord::Kind::User
                      : entry.ut_type == LOGIN_PROCESS || entry.ut_type == INIT_PROCESS ? LoginRecord::Kind::Getty
                                                                                        : LoginRecord::Kind::Other;
        record.pid = entry.ut_pid;
        record.line = Field(entry.ut_line);
        record.user = Field(entry.ut_user);
        records.push_back(record);
    }
    return records;
}

std::string LoginReason(const std::vector<LoginRecord>& records,
                        const std::function<bool(const std::string& line)>& isTerminal,
                        const std::function<bool(long pid)>& alive)
{
    std::string getty;
    for (const LoginRecord& record : records) {
        if (record.kind == LoginRecord::Kind::Other || record.line.empty() || record.pid <= 0 ||
            !isTerminal(record.line) || !alive(record.pid))
            continue;
        const std::string where = " (utmp, process " + std::to_string(record.pid) + ")";
        if (record.kind == LoginRecord::Kind::User)
            return "user " + record.user + " is logged in on it" + where;  // says it best
        getty = "a login prompt (getty) waits on it" + where;
    }
    return getty;
}
