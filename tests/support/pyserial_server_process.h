#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "scratch.h"

// pyserial's RFC 2217 server (pyserial_rfc2217_server.py, Debian's
// python3-serial) serving one device on a loopback port, in a process group
// of its own (see scratch.h), stopped by its group. What it saw is in its
// log: "session N", "SET-BAUDRATE 9600", "DTR off", ...
class PyserialServer {
public:
    PyserialServer() = default;
    ~PyserialServer() { stop(); }
    PyserialServer(const PyserialServer&) = delete;
    PyserialServer& operator=(const PyserialServer&) = delete;

    // Empty on success, else why it could not start.
    std::string start(const std::string& device);
    void stop();

    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    // The log's lines so far.
    std::vector<std::string> log() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::unique_ptr<scratch::Folder> dir_;
};
