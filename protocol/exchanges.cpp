#include "exchanges.h"

#include <chrono>
#include <cstring>
#include <thread>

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

TextReply TextExchange(TRIComm& comm, const Bytes& request, TextTiming timing, const SleepFn& sleep)
{
    comm.Drain();
    comm.Write(request.data(), static_cast<int>(request.size()));
    TextReply reply;
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    if (LinkLost(comm))
        return reply;
    sleep(timing.sleepMs);
    int count = timing.readLimit;
    if (comm.Read(reply.bytes, count))
        reply.received = count;
    return reply;
}

}  // namespace

int PollText(TRIComm& comm, CardControls& controls, const SleepFn& sleep)
{
    const TextReply reply = TextExchange(comm, BuildPollTextFrame(), PollTextTiming, sleep);
    ReceivedSettings received;
    const int result = CheckPollTextReply(reply.bytes, reply.received, received);
    return result == ResultSuccess ? WriteReceivedSettings(controls, received) : result;
}

int UpdateText(TRIComm& comm, const CardControls& controls, std::int32_t inputSignalTime,
               std::int32_t shutdownDelay, const SleepFn& sleep)
{
    const Bytes request = BuildUpdateTextFrame(ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay));
    const TextReply reply = TextExchange(comm, request, UpdateTextTiming, sleep);
    return CheckSetAck(reply.bytes, reply.received);
}

int RestoreDefaults(TRIComm& comm, const SleepFn& sleep)
{
    const TextReply reply = TextExchange(comm, BuildRestoreDefaultsFrame(), RestoreDefaultsTiming, sleep);
    return CheckSetAck(reply.bytes, reply.received);
}

int SetInputSignalTime(TRIComm& comm, int seconds, const SleepFn& sleep)
{
    const Bytes request = BuildSetInputSignalTimeFrame(seconds);
    const TextReply reply = TextExchange(comm, request, SetInputSignalTimeTiming, sleep);
    return CheckTimeAck(request, reply.bytes, reply.received);
}

int SetShutdownDelay(TRIComm& comm, int seconds, const SleepFn& sleep)
{
    const Bytes request = BuildSetShutdownDelayFrame(seconds);
    const TextReply reply = TextExchange(comm, request, SetShutdownDelayTiming, sleep);
    return CheckTimeAck(request, reply.bytes, reply.received);
}

namespace {

// Sleeps, then reads at most `limit` bytes into the zeroed RxBuf; 0 when
// nothing came.
int ReadModbusReply(TRIComm& comm, ModbusBuffers& buffers, int sleepMs, int limit, const SleepFn& sleep)
{
    std::memset(buffers.RxBuf, 0, sizeof buffers.RxBuf);
    if (LinkLost(comm))
        return 0;
    sleep(sleepMs);
    int count = limit;
    return comm.Read(buffers.RxBuf, count) ? count : 0;
}

}  // namespace

int PollModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, CardControls& controls,
               const SleepFn& sleep)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    comm.Drain();
    std::uint16_t crc = 0;
    const int size = BuildModbusReadRequest(tables, buffers.TxBuf, &crc);
    buffers.CrcScratch = crc;
    comm.Write(buffers.TxBuf, size);
    const int received = ReadModbusReply(comm, buffers, PollModbusSleepMs, ModbusReadReplySize, sleep);
    ReceivedSettings settings;
    const int result = CheckModbusReadReply(tables, buffers.RxBuf, received, settings, &crc);
    buffers.CrcScratch = crc;
    return result == ResultSuccess ? WriteReceivedSettings(controls, settings) : result;
}

int UpdateModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers,
                 const CardControls& controls, std::int32_t inputSignalTime,
                 std::int32_t shutdownDelay, const SleepFn& sleep)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    std::uint16_t crc = 0;
    const int size = BuildModbusWriteRequest(
        tables, ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay), buffers.TxBuf, &crc);
    buffers.CrcScratch = crc;
    comm.Drain();
    comm.Write(buffers.TxBuf, size);
    const int received = ReadModbusReply(comm, buffers, UpdateModbusSleepMs, ModbusWriteAckSize, sleep);
    return CheckModbusWriteAck(buffers.TxBuf, buffers.RxBuf, received);
}
