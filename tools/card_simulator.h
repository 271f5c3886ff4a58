#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"

// A relay card on the master side of a pseudo-terminal. The tool opens the
// slave path like a serial port. The card answers the text protocol while
// the line is set to 2400 baud and Modbus RTU (station 1) at 9600 baud, and
// paces its replies at the line's real rate (10 bits a byte) unless told not to.

enum class Fault {
    Silent,            // answers nothing at all
    BadChecksum,       // text query reply with its checksum off by one
    BadHeader,         // text query reply whose first byte is not "~"
    RejectSets,        // text sets answered with a refusal
    ShortReply,        // text query reply cut to its first 8 bytes
    SplitReply,        // every reply sent in pieces with gaps inside the read deadline
    NoisyLine,         // a byte every 5 ms, never quiet, plus the replies
    CloseMidExchange,  // hangs up the pty after reading a request, before replying
    Garbage,           // line noise before and after each reply
    LongReply,         // surplus bytes after each reply, beyond the read limit
    ModbusSilent,
    ModbusBadCrc,
    ModbusWrongStation,
    ModbusException,   // exception replies (function | 0x80)
    ModbusWrongEcho,   // write acknowledged with byte 5 changed
};

struct SimulatorOptions {
    bool pace = true;     // 10 bits a byte at the baud the tool set
    bool text = true;     // answers the text protocol
    bool modbus = true;   // answers Modbus RTU
    bool trace = false;   // prints each frame received on stderr
    std::set<Fault> faults;
};

class CardSimulator {
public:
    explicit CardSimulator(SimulatorOptions options = {});
    ~CardSimulator();  // stops the thread and closes the pty
    CardSimulator(const CardSimulator&) = delete;
    CardSimulator& operator=(const CardSimulator&) = delete;

    // Opens the pseudo-terminal and starts answering on a thread of its own.
    bool start();
    void stop();
    const std::string& slavePath() const { return slavePath_; }

    // The 14-byte setting block the card holds (text-protocol layout).
    Bytes block() const;
    void setBlock(const Bytes& block);
    static Bytes DefaultBlock();

    void setFaults(std::set<Fault> faults);
    // Every complete request frame received, in order.
    std::vector<Bytes> framesReceived() const;
    void clearFrames();

    // Runs in the calling thread until stop() (the program's main loop).
    void run();

private:
    // (implementation members)
    SimulatorOptions options_;
    std::string slavePath_;
};
