// Terminals this machine is using itself: the console the kernel writes to,
// and any terminal that is a session's controlling terminal (a login, a
// shell's window). Frames written there land on someone's screen, and the
// line settings taken there break it, so such a terminal is opened only
// when the operator names it. With /proc mounted hidepid, another user's
// sessions are hidden; utmp's login lines still name a getty's or a login's
// terminal, but a terminal some other user's program holds without a login
// (a screen session on an adapter) is not seen.
#include "port_list.h"

#include <dirent.h>
#include <paths.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "login_lines.h"

namespace {

bool DeviceNumber(const std::string& path, dev_t& number)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    number = info.st_rdev;
    return true;
}

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A process's name as the kernel keeps it, which anyone may set: only its
// printable ASCII is shown.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (const char c : text)
        shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return shown;
}

// The console's terminals: /sys/class/tty/console/active names them (the
// last is /dev/console's), "tty0" being the virtual terminal in front.
std::string ConsoleReason(dev_t device, const std::string& sysRoot)
{
    if (major(device) == 5 && minor(device) == 1)
        return "it is /dev/console, this machine's console";
    const std::string active = sysRoot + "/class/tty/console/active";
    std::istringstream names(FirstLine(active));
    for (std::string name; names >> name;) {
        std::string terminal = name;
        if (name == "tty0")
            terminal = FirstLine(sysRoot + "/class/tty/tty0/active");
        dev_t number = 0;
        if (!terminal.empty() && DeviceNumber("/dev/" + terminal, number) && number == device)
            return "it is this machine's console (" + active + " names " + Printable(name) + ")";
    }
    return {};
}

// /proc/<pid>/stat holds each process's session and controlling terminal
// (tty_nr); a terminal is some session's controlling terminal when a living
// process has it so. Read from /proc rather than asked of the terminal:
// TIOCGSID answers only for the caller's own controlling terminal.
std::string SessionReason(dev_t device)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return {};
    std::string reason;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        const std::string stat = FirstLine("/proc/" + pid + "/stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        // After the name: state ppid pgrp session tty_nr.
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long parent = 0, group = 0, session = 0, tty = 0;
        if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0)
            continue;
        const auto number = static_cast<unsigned long>(tty);
        const unsigned ttyMajor = (number >> 8) & 0xfff;
        const unsigned ttyMinor = (number & 0xff) | ((number >> 12) & 0xfff00);
        if (ttyMajor != major(device) || ttyMinor != minor(device))
            continue;
        reason = "it is the controlling terminal of session " + std::to_string(session) + " (process " + pid + ", " +
                 Printable(stat.substr(open + 1, close - open - 1)) + ")";
        if (std::to_string(session) == pid)
            break;  // the session's leader says it best
    }
    ::closedir(proc);
    return reason;
}

// utmp's login lines, which /proc mounted with hidepid leaves as the one
// word on another user's terminals: a getty waiting there, or a login.
std::string LoginLineReason(dev_t device)
{
    const char* const testFile = std::getenv("RELAYCARD_UTMP");
    const std::string path = testFile && testFile[0] != 0 ? testFile : _PATH_UTMP;
    const auto isTerminal = [device](const std::string& line) {
        dev_t number = 0;
        return line.find("..") == std::string::npos && DeviceNumber("/dev/" + line, number) && number == device;
    };
    // A process that lives answers the null signal, or refuses it when another user's.
    const auto alive = [](long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; };
    return LoginReason(ReadLoginRecords(path), isTerminal, alive);
}

}  // namespace

std::string TerminalInUse(const std::string& device, const std::string& sysRootGiven)
{
    const char* const testRoot = std::getenv("RELAYCARD_SYSFS");
    const std::string sysRoot = !sysRootGiven.empty()           ? sysRootGiven
                                : testRoot && testRoot[0] != 0 ? std::string(testRoot)
                                                               : std::string("/sys");
    dev_t number = 0;
    if (device.empty() || !DeviceNumber(device, number))
        return {};
    if (std::string reason = ConsoleReason(number, sysRoot); !reason.empty())
        return reason;
    if (std::string reason = SessionReason(number); !reason.empty())
        return reason;
    return LoginLineReason(number);
}
