/*
 * Serves one device through a Python RFC 2217 server held as a child process. start() makes a
 * scratch folder, picks a port, launches the interpreter and polls until the port listens or the
 * child ends. log() reads a file in that folder, so it has lines only until stop() drops the
 * folder.
 */
#include "pyserial_server_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ser2net_process.h"

#ifndef RELAYCARD_PYSERIAL_SERVER
#error "RELAYCARD_PYSERIAL_SERVER names tests/support/pyserial_rfc2217_server.py"
#endif

namespace {

// Debian's interpreter, whose path has python3-serial (not another one first in PATH).
constexpr const char* Python = "/usr/bin/python3";

}  // namespace

std::string PyserialServer::start(const std::string& device)
{
    if (access(Python, X_OK) != 0)
        return std::string(Python) + " is missing (scripts/install-deps.sh installs python3-serial)";
    dir_ = std::make_unique<scratch::Folder>("pyserial");
    if (dir_->path().empty())
        return "cannot make a directory for the log";
    port_ = FreeLoopbackPort();
    const std::string logPath = *dir_ / "server.log";
    const std::string errPath = *dir_ / "stderr";
    // Built before the fork, since making a string allocates and the child may not.
    const std::string portText = std::to_string(port_);
    pid_ = scratch::StartInGroup([&] {
        // Only async-signal-safe calls here: the simulator's thread runs.
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(Python, "python3", RELAYCARD_PYSERIAL_SERVER, device.c_str(), portText.c_str(), logPath.c_str(),
              static_cast<char*>(nullptr));
    });
    if (pid_ < 0)
        return "fork failed";
    // 1000 rounds of 10 ms give the 10 s named below. On that time-out pid_ stays set, so stop()
    // still ends the process.
    for (int i = 0; i < 1000; ++i) {
        if (Listening(port_))
            return {};
        int status;
        // With WNOHANG this gives 0 while the child runs and its pid once it has ended. pid_ is
        // then cleared so that stop() does not signal a group id the system may have reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            scratch::Reaped(pid_);
            pid_ = -1;
            std::ifstream in(errPath);
            std::string words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return "the server ended at start-up: " + words;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the server did not start listening within 10 s";
}

void PyserialServer::stop()
{
    if (pid_ > 0) {
        scratch::StopGroup(pid_);
        pid_ = -1;
    }
    dir_.reset();
}

std::vector<std::string> PyserialServer::log() const
{
    std::vector<std::string> lines;
    if (!dir_)
        return lines;
    std::ifstream in(*dir_ / "server.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
