#pragma once

#include <string>

#include "bytes.h"

// The master side of a pseudo-terminal; the code under test opens the slave
// path like a serial port.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    void send(const Bytes& bytes) const;
    // Whatever the slave side wrote, waiting at most timeoutMs for the first byte.
    Bytes receive(int timeoutMs = 200) const;

private:
    int master_ = -1;
    std::string slavePath_;
};
