#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link_port.h"
#include "net_stream.h"

// One TCP connection to a device server; the platform's socket calls live in
// one file per platform behind this class. Never listens, never reconnects.
class NetSocket final : public NetStream {
public:
    // Resolves `host` once and connects to the first of its addresses that
    // answers, giving each address `timeoutMs`. On failure returns null and
    // says why (the last address's failure).
    static std::unique_ptr<NetSocket> Connect(const std::string& host, const std::string& port,
                                              int timeoutMs, OpenFailure& failure);
    ~NetSocket() override;
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    Io receive(std::uint8_t* buffer, int size, int timeoutMs, int& got) override;
    Io send(const std::uint8_t* bytes, int count, int timeoutMs) override;
    Io waitAcknowledged(int timeoutMs) override;

private:
    explicit NetSocket(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};
