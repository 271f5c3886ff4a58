#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The serial link to the card: one port at a time, 8N1, no flow control,
// DTR low and RTS high, reads bounded by 10 ms per requested byte.
// Every operation blocks the caller until it is done.
class TRIComm {
public:
    enum class Direction { Sent, Received, Drained };
    using Trace = std::function<void(Direction, const std::uint8_t*, int)>;

    TRIComm() = default;
    ~TRIComm();
    TRIComm(const TRIComm&) = delete;
    TRIComm& operator=(const TRIComm&) = delete;

    // Opens COM<portNumber> (see ComDevicePath). A port still held is closed
    // first; a failure leaves no port open.
    bool Open(int portNumber, int baud);
    bool OpenDevice(const std::string& device, int baud);
    void Close();
    void Write(const std::uint8_t* bytes, int count);
    // count: bytes wanted (1..1024) on entry, bytes received on return.
    // False, with count and dest untouched, when nothing arrived.
    bool Read(std::uint8_t* dest, int& count);
    // Discards pending input; stops after 1 s or 4096 bytes of a line that
    // never falls quiet.
    void Drain();
    void ClearDTR();

    bool IsOpen() const { return PortHandle >= 0; }
    // errno of the last failed Open, for messages that name the cause.
    int LastOpenError() const { return lastOpenError_; }
    const std::string& LastDevice() const { return lastDevice_; }

    // Sees every byte written, read and drained (the CLI's --trace).
    void SetTrace(Trace trace) { trace_ = std::move(trace); }

    int PortHandle = -1;

    static constexpr int StagingSize = 1024;
    static constexpr int ReadMsPerByte = 10;
    static constexpr int WriteMsPerByte = 10;
    static constexpr int DrainLimitMs = 1000;
    static constexpr int DrainLimitBytes = 4096;

private:
    bool readRaw(std::uint8_t* dest, int& count);
    void trace(Direction direction, const std::uint8_t* bytes, int count) const;

    std::uint8_t staging_[StagingSize];
    Trace trace_;
    int lastOpenError_ = 0;
    std::string lastDevice_;
};
