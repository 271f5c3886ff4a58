#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A Modbus slave program of another maker (libmodbus, pymodbus) run on one
// end of a line, in a process group of its own (scratch.h). Both speak the
// same command line: DEVICE [--registers N] [HHHH ...]; both print "ready"
// once they listen and, when stopped, "registers" with the values they hold.
class PeerSlave {
public:
    // The skip status: the program says its library is missing.
    static constexpr int Missing = 77;

    PeerSlave() = default;
    ~PeerSlave();
    PeerSlave(const PeerSlave&) = delete;
    PeerSlave& operator=(const PeerSlave&) = delete;

    // Starts `program` (its interpreter first, if any) on `device` and waits
    // for "ready". Empty on success, else why not; `missing` tells a missing
    // library from a failure.
    std::string start(const std::vector<std::string>& program, const std::string& device, int mappedRegisters,
                      const std::vector<std::uint16_t>& values, bool& missing);

    // Stops the slave and returns the registers it held at the end (empty,
    // with `problem` set, when it did not say).
    std::vector<std::uint16_t> stop(std::string& problem);

private:
    std::string readLine(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int lastStatus_ = -1;  // the exit status of the last run
    std::string buffered_;
};
