#pragma once

#include <cstdint>
#include <string>

// A byte stream to a device server: a TCP connection, or TLS over one. The
// RFC 2217 and raw sessions (network_port) run the same over either.
class NetStream {
public:
    enum class Io { Ok, Timeout, Closed };

    virtual ~NetStream() = default;

    // Waits at most `timeoutMs` for bytes and takes what is there (up to
    // `size`); `got` is 0 on Timeout. Closed: the peer closed or reset it.
    virtual Io receive(std::uint8_t* buffer, int size, int timeoutMs, int& got) = 0;
    // Sends all the bytes unless `timeoutMs` passes first (Timeout).
    virtual Io send(const std::uint8_t* bytes, int count, int timeoutMs) = 0;
    // Waits until the peer has acknowledged every byte sent, at most `timeoutMs`.
    virtual Io waitAcknowledged(int timeoutMs) = 0;

    // Why the stream closed, when it knows better than "the peer closed it"
    // (a TLS alert, a client certificate the server wanted); empty otherwise.
    virtual std::string closeReason() const { return {}; }
    // What protects it, for the open's trace ("TLSv1.3 TLS_AES_256_GCM_SHA384"); empty for plain TCP.
    virtual std::string security() const { return {}; }
};
