#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "scratch.h"

// Debian's ser2net serving one device on two loopback ports: RFC 2217 (Telnet)
// and raw TCP, both inside TLS when asked (its ssl gensio). Started in the foreground with a configuration file of its
// own, in a process group of its own (see scratch.h), stopped by its group.
struct Ser2netTls {
    std::string key, cert;  // the server's PEM files
    std::string authDir;    // set: clients must show a certificate found in <authDir>/<CN>/allowed_certs
};

class Ser2net {
public:
    Ser2net() = default;
    ~Ser2net() { stop(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Empty on success, else why it could not start.
    std::string start(const std::string& device, const Ser2netTls* tls = nullptr);
    void stop();

    std::string rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
    std::string tcpUrl() const { return "tcp://127.0.0.1:" + std::to_string(tcpPort_); }
    int rfc2217Port() const { return rfc2217Port_; }
    int tcpPort() const { return tcpPort_; }

private:
    pid_t pid_ = -1;
    int rfc2217Port_ = 0;
    int tcpPort_ = 0;
    std::unique_ptr<scratch::Folder> dir_;
};

// A loopback port that nothing uses at the moment, from below the range the
// kernel hands to outgoing connections: a port from that range, let go, may
// be any connection's own before the server binds it.
int FreeLoopbackPort();
// True when some socket listens on 127.0.0.1:port (from /proc/net/tcp).
bool Listening(int port);
