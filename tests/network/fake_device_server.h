#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "telnet_codec.h"

// A device server on loopback that misbehaves on purpose, for the faults a
// real one will not show on demand. It speaks just enough RFC 2217 to pass an
// open, records the data bytes it receives, and never answers as a card.
class FakeDeviceServer {
public:
    enum class Behaviour {
        NeverNegotiates,   // takes the connection, says nothing
        RefusesComPort,    // answers DONT COM-PORT-OPTION
        ConfirmsWrongRate, // confirms every rate as 4800 baud
        ConfirmsWrongParity,  // confirms the rate, answers parity with even
        NeverConfirms,     // negotiates, then answers no COM-PORT-OPTION command
        ClosesAtSettings,  // negotiates, then hangs up when the line settings come
        RefusesBinary,     // will not send binary (WONT BINARY)
        ClosesOnData,      // a good open, then hangs up at the first data byte and stops listening
        SilentAfterData,   // a good open, then never answers anything again, on any connection
        StallsNegotiation, // answers one Telnet request, then nothing (a server still busy)
        EightByteRate,     // confirms the rate in 8 value bytes, as sercd and sredird on 64-bit machines
        KeepsFirstRate,    // confirms the open's rate, then answers every later rate with that one
        ClosesFirstAtOnce, // hangs up the first connection unread and without a word (busy, or a TLS
                           // port), then takes every byte of the next as data, answering nothing
    };

    explicit FakeDeviceServer(Behaviour behaviour);
    ~FakeDeviceServer();

    int port() const { return port_; }
    std::string url(const char* scheme = "rfc2217") const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    // The data bytes received (Telnet framing taken out), over all connections.
    telnet::Bytes dataReceived() const;
    int connections() const { return connections_; }

private:
    void run();
    void serve(int fd);

    Behaviour behaviour_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    telnet::Bytes data_;
};
