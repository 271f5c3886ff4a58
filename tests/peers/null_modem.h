#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// Two pseudo-terminals joined like a null-modem cable: what one end's program
// writes, the other end's program reads. The tool opens one end and a Modbus
// slave the other, each as its serial port. Bytes cross only while both ends
// are set to the same rate: a receiver at another rate gets no clean byte, so
// the text protocol's 2400-baud query never reaches a 9600-baud slave intact,
// and here not at all.
class NullModem {
public:
    NullModem() = default;
    ~NullModem() { stop(); }
    NullModem(const NullModem&) = delete;
    NullModem& operator=(const NullModem&) = delete;

    // Empty on success, else why the line could not be made.
    std::string start();
    void stop();

    const std::string& toolEnd() const { return ends_[0].path; }
    const std::string& peerEnd() const { return ends_[1].path; }

    // The tool marks its port exclusive, and a pty keeps that mark after the
    // tool closes (we hold the slave open), which would refuse the next open
    // to anyone without CAP_SYS_ADMIN. Call before each run of the tool.
    void releaseToolEnd() const;

    // Bytes dropped because the two ends' rates differed.
    std::size_t dropped() const { return dropped_; }

private:
    struct End {
        std::string path;
        int master = -1;
        int held = -1;  // our own descriptor on the slave: no hang-up between opens
    };
    void run();
    bool sameRate() const;

    End ends_[2];
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> dropped_{0};
};
