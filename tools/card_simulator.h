#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "crc16.h"

// A relay card on the master side of a pseudo-terminal. The tool opens the
// slave path like a serial port. The card answers the text protocol while
// the line is set to 2400 baud and Modbus RTU (station 1) at 9600 baud, and
// paces its replies at the line's real rate (10 bits a byte) unless told not
// to, after a delay of its own before each answer (none unless told).

enum class Fault {
    Silent,            // answers nothing at all
    BadChecksum,       // text query reply with its checksum off by one
    BadHeader,         // text query reply whose first byte is not "~"
    RejectSets,        // text sets answered with a refusal
    RejectSignalTime,  // the input signal time's set refused, every other set taken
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
    KeepOldValues,     // every write acknowledged as taken, the settings kept as they were
    // A hostile line: replies that a check must catch whatever the timing.
    AdapterEcho,       // each request comes back before the reply, as a half-duplex adapter echoes it
    EchoOnly,          // the echo and nothing else: an echoing adapter with no card behind it
    LyingLength,       // query reply with length field 018 (15 bytes follow); Modbus read reply with
                       // byte count 0x10, its CRC fitted to the 29 bytes
    WrongFunction,     // Modbus replies under function 4, the CRC fitted
    HangUpMidReply,    // half of the reply, a pause, then the pty hangs up
    EndlessStream,     // the reply's first byte, then 0x01 without end at the line's rate
    SlowBytes,         // 10 ms between the reply's bytes: slow, still inside the read's deadline
    LostAck,           // every write taken, its acknowledgement never sent (reads answered)
    LateTail,          // every reply goes on, 30 ms after its last byte, with 5 bytes more (a card
                       // echoing its values, or an adapter's latency timer holding the rest)
};

struct SimulatorOptions {
    bool pace = true;     // 10 bits a byte at the baud the tool set
    int latencyMs = 0;    // the card's delay from a request's last byte to its answer's first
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
    void setBlock(const Bytes& block);  // padded or cut to 14 bytes
    // The card's factory settings: the values a fresh window shows,
    // 00 01 02 03 01 03 00 1E 00 00 FF FE 80 0C.
    static Bytes DefaultBlock();

    void setFaults(std::set<Fault> faults);
    // Every complete request frame received, in order.
    std::vector<Bytes> framesReceived() const;
    // LateTail: the tails sent, and those dropped because this thread woke too late for them.
    long tailsSent() const { return tailsSent_; }
    long tailsDropped() const { return tailsDropped_; }
    void clearFrames();

    // Runs in the calling thread until stop() (the program's main loop).
    void run();

    // CloseMidExchange hangs up by closing the master: the tool's read sees
    // the hang-up and the answering thread ends. Call start() again for a
    // fresh pseudo-terminal (it has a new slave path).
    bool hungUp() const { return hungUp_; }
    // Started, and neither stopped nor hung up.
    bool answering() const { return thread_.joinable() && !stopping_ && !hungUp_; }

    // Requests dealt with so far: answered, or left unanswered as the faults
    // say. And whether all the card sent after the last one (its echo and
    // reply) is queued at the tool's end of the line. For a test that stands
    // in for an exchange's fixed sleep by waiting on the card itself.
    long requestsDealtWith() const { return dealtWith_; }
    bool lastAnswerQueued() const;

    // Fault names for the program's --fault option ("silent", "bad-checksum" ...).
    static const char* FaultName(Fault fault);
    static std::optional<Fault> FaultFromName(const std::string& name);
    static std::vector<Fault> AllFaults();

    // The register block 0x0309..0x0314 (12 values) for a setting block.
    static std::vector<std::uint16_t> RegistersFromBlock(const Bytes& block);

private:
    using Clock = std::chrono::steady_clock;

    void closePty();
    int lineBaud() const;
    bool hasFault(Fault fault) const;
    void receive(const std::uint8_t* bytes, int count);
    void parseText();
    void parseModbus();
    long modbusFrameAt(std::size_t at) const;
    void expirePartialFrame();
    void recordFrame(const Bytes& frame, int baud);
    void answerText(const Bytes& frame);
    void answerModbus(const Bytes& frame);
    void send(Bytes reply, int baud, bool modbus);
    bool rateChanged(int baud) const;
    bool writeAll(const std::uint8_t* bytes, std::size_t count);
    bool waitLatency();
    void sendNoise();
    void sendStream();
    void echoRequest(const Bytes& frame, int baud);
    bool silent(Fault protocolSilent) const;
    void hangUp();
    void trace(const char* direction, int baud, const Bytes& bytes) const;

    SimulatorOptions options_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;  // held so the pty neither hangs up nor drops queued bytes
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<long> dealtWith_{0};
    std::atomic<long> answerBytes_{0};  // written since the last request
    std::atomic<long> tailsSent_{0};
    std::atomic<long> tailsDropped_{0};
    CRC16 tables_;

    mutable std::mutex mutex_;  // guards block_, faults_, frames_, and slave_ once started
    Bytes block_;
    std::set<Fault> faults_;
    std::vector<Bytes> frames_;

    // Touched only by the answering thread.
    Bytes pending_;
    int pendingBaud_ = 0;
    Clock::time_point lastByte_{};
    Clock::time_point nextNoise_{};
    bool streaming_ = false;  // EndlessStream: sending since streamFrom_
    Clock::time_point streamFrom_{};
    long streamSent_ = 0;
    Clock::time_point epoch_{};
};
