#include "exchanges.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "reply_length.h"
#include "results.h"
#include "text_frames.h"

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

// The largest reply any exchange reads; the buffer is zeroed before each read
// so bytes that did not arrive read as 0.
constexpr int ReplyBufferSize = 32;

struct TextReply {
    std::uint8_t bytes[ReplyBufferSize];
    int received = 0;
};

// A device that went away during the drain or the write cannot answer:
// waiting for its reply would only hold the operator up.
bool LinkLost(const TRIComm& comm) { return !comm.IsOpen(); }

// The wait after the write and the one read, into a buffer already zeroed;
// the number of bytes received, 0 when nothing came.
int AwaitReply(TRIComm& comm, std::uint8_t* dest, int sleepMs, int limit, ReplyShape shape, const SleepFn& sleep,
               ReplyWait wait)
{
    int count = limit;
    if (wait == ReplyWait::Fixed) {
        sleep(sleepMs);
        return comm.Read(dest, count) ? count : 0;
    }
    const int deadlineMs = sleepMs + TRIComm::ReadMsPerByte * limit;
    const auto wanted = [shape, limit](const std::uint8_t* bytes, int received) {
        return ReplyBytesWanted(shape, bytes, received, limit);
    };
    return comm.ReadReply(dest, count, deadlineMs, wanted) ? count : 0;
}

TextReply TextExchange(TRIComm& comm, const Bytes& request, TextTiming timing, int checkedBytes,
                       const SleepFn& sleep, ReplyWait wait)
{
    comm.Drain();
    comm.Write(request.data(), static_cast<int>(request.size()));
    TextReply reply;
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    if (LinkLost(comm))
        return reply;
    reply.received = AwaitReply(comm, reply.bytes, timing.sleepMs, timing.readLimit,
                                ReplyShape{ReplyFraming::Text, checkedBytes}, sleep, wait);
    return reply;
}

// The bytes each text check examines: the query reply through its checksum,
// a set acknowledgement through byte 7, a time acknowledgement its first ten.
constexpr int SetAckCheckedBytes = 8;
constexpr int TimeAckCheckedBytes = 10;

}  // namespace

int PollText(TRIComm& comm, CardControls& controls, const SleepFn& sleep, ReplyWait wait)
{
    const TextReply reply = TextExchange(comm, BuildPollTextFrame(), PollTextTiming, PollReplySize, sleep, wait);
    ReceivedSettings received;
    const int result = CheckPollTextReply(reply.bytes, reply.received, received);
    return result == ResultSuccess ? WriteReceivedSettings(controls, received) : result;
}

int UpdateText(TRIComm& comm, const CardControls& controls, std::int32_t inputSignalTime,
               std::int32_t shutdownDelay, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildUpdateTextFrame(ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay));
    const TextReply reply = TextExchange(comm, request, UpdateTextTiming, SetAckCheckedBytes, sleep, wait);
    return CheckSetAck(reply.bytes, reply.received);
}

int RestoreDefaults(TRIComm& comm, const SleepFn& sleep, ReplyWait wait)
{
    const TextReply reply =
        TextExchange(comm, BuildRestoreDefaultsFrame(), RestoreDefaultsTiming, SetAckCheckedBytes, sleep, wait);
    return CheckSetAck(reply.bytes, reply.received);
}

int SetInputSignalTime(TRIComm& comm, int seconds, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildSetInputSignalTimeFrame(seconds);
    const TextReply reply =
        TextExchange(comm, request, SetInputSignalTimeTiming, TimeAckCheckedBytes, sleep, wait);
    return CheckTimeAck(request, reply.bytes, reply.received);
}

int SetShutdownDelay(TRIComm& comm, int seconds, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildSetShutdownDelayFrame(seconds);
    const TextReply reply = TextExchange(comm, request, SetShutdownDelayTiming, TimeAckCheckedBytes, sleep, wait);
    return CheckTimeAck(request, reply.bytes, reply.received);
}

namespace {

// Waits, then reads at most `limit` bytes into the zeroed RxBuf; 0 when
// nothing came.
int ReadModbusReply(TRIComm& comm, ModbusBuffers& buffers, int sleepMs, int limit, const SleepFn& sleep,
                    ReplyWait wait)
{
    std::memset(buffers.RxBuf, 0, sizeof buffers.RxBuf);
    if (LinkLost(comm))
        return 0;
    return AwaitReply(comm, buffers.RxBuf, sleepMs, limit, ReplyShape{ReplyFraming::Modbus, 0}, sleep, wait);
}

}  // namespace

int PollModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, CardControls& controls,
               const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    comm.Drain();
    std::uint16_t crc = 0;
    const int size = BuildModbusReadRequest(tables, buffers.TxBuf, &crc);
    buffers.CrcScratch = crc;
    comm.Write(buffers.TxBuf, size);
    const int received = ReadModbusReply(comm, buffers, PollModbusSleepMs, ModbusReadReplySize, sleep, wait);
    ReceivedSettings settings;
    const int result = CheckModbusReadReply(tables, buffers.RxBuf, received, settings, &crc);
    buffers.CrcScratch = crc;
    return result == ResultSuccess ? WriteReceivedSettings(controls, settings) : result;
}

int UpdateModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers,
                 const CardControls& controls, std::int32_t inputSignalTime,
                 std::int32_t shutdownDelay, const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    std::uint16_t crc = 0;
    const int size = BuildModbusWriteRequest(
        tables, ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay), buffers.TxBuf, &crc);
    buffers.CrcScratch = crc;
    comm.Drain();
    comm.Write(buffers.TxBuf, size);
    const int received = ReadModbusReply(comm, buffers, UpdateModbusSleepMs, ModbusWriteAckSize, sleep, wait);
    return CheckModbusWriteAck(buffers.TxBuf, buffers.RxBuf, received);
}
