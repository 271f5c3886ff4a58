#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link_port.h"

// One TCP connection to a device server; the platform's socket calls live in
// one file per platform behind this class. Never listens, never reconnects.
class NetSocket {
public:
    enum class Io { Ok, Timeout, Closed };

    // Resolves `host` once and connects to the first of its addresses that
    // answers, giving each address `timeoutMs`. On failure returns null and
    // says why (the last address's failure).
    static std::unique_ptr<NetSocket> Connect(const std::string& host, const std::string& port,
                                              int timeoutMs, OpenFailure& failure);
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Waits at most `timeoutMs` for bytes and takes what is there (up to
    // `size`); `got` is 0 on Timeout. Closed: the peer closed or reset it.
    Io receive(std::uint8_t* buffer, int size, int timeoutMs, int& got);
    // Sends all the bytes unless `timeoutMs` passes first (Timeout).
    Io send(const std::uint8_t* bytes, int count, int timeoutMs);
    // Waits until the peer has acknowledged every byte sent, at most `timeoutMs`.
    Io waitAcknowledged(int timeoutMs);

private:
    explicit NetSocket(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};
