/*
 * Launches a slave program with its standard output on a pipe and reads that pipe line by line.
 * start builds the command line and waits for "ready"; stop sends SIGTERM, drains the output and
 * turns the last line into register values. Both use readLine, which keeps leftover bytes in
 * buffered_. A negative pid_ means no child, the state start expects, since it overwrites pid_ and
 * out_.
 */
#include "peer_slave.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "scratch.h"

namespace {

// Gives the HHHH form the slave's command line takes: 0x0006 becomes "0006".
std::string Hex(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

}  // namespace

PeerSlave::~PeerSlave()
{
    std::string ignored;
    stop(ignored);
}

std::string PeerSlave::start(const std::vector<std::string>& program, const std::string& device,
                             int mappedRegisters, const std::vector<std::uint16_t>& values, bool& missing)
{
    missing = false;
    std::vector<std::string> args = program;
    args.push_back(device);
    args.push_back("--registers");
    args.push_back(std::to_string(mappedRegisters));
    for (std::uint16_t value : values)
        args.push_back(Hex(value));
    // argv points into the strings of args, so args must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return "pipe failed";
    // Only exec in the child: the test process has other threads. Its stderr
    // stays the test's, where libmodbus and pymodbus say what went wrong.
    pid_ = scratch::StartInGroup([&] {
        // The copy on standard output lacks the close-on-exec flag and survives execv, while both
        // original pipe ends close there.
        dup2(pipeFds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
    });
    // If the parent kept this write end, the pipe would never report its end after the slave
    // exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (pid_ < 0)
        return "fork failed";
    const std::string line = readLine(20000);  // an interpreter's start on a loaded machine
    if (line == "ready")
        return {};
    // stop also fills lastStatus_, which tells Missing from other failures.
    std::string ignored;
    stop(ignored);
    missing = lastStatus_ == Missing;
    return args[0] + " did not start (" + (line.empty() ? "no ready line" : "said: " + line) + ")";
}

std::vector<std::uint16_t> PeerSlave::stop(std::string& problem)
{
    std::vector<std::uint16_t> registers;
    if (pid_ < 0)
        return registers;
    kill(pid_, SIGTERM);
    // The registers come on the last line before the pipe closes, so earlier output is read and
    // passed over.
    std::string line;
    for (std::string next; !(next = readLine(20000)).empty();)
        line = next;
    lastStatus_ = scratch::StopGroup(pid_, SIGKILL);
    lastStatus_ = WIFEXITED(lastStatus_) ? WEXITSTATUS(lastStatus_) : -1;
    pid_ = -1;
    close(out_);
    out_ = -1;
    buffered_.clear();

    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word != "registers") {
        problem = "the slave printed no registers at its end (last line: \"" + line + "\")";
        return registers;
    }
    while (words >> word)
        registers.push_back(static_cast<std::uint16_t>(std::stoul(word, nullptr, 16)));
    return registers;
}

// The next line of the slave's output without its newline; empty at its end
// or when none comes within the time.
std::string PeerSlave::readLine(int timeoutMs)
{
    for (;;) {
        const std::size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            const std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        pollfd pfd{out_, POLLIN, 0};
        const int ready = poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char chunk[512];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}
