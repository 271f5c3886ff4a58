#include "exchanges.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "reply_length.h"
#include "request_echo.h"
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

// The outcome of a checked reply: a failed one may be the adapter's echo.
ExchangeOutcome Checked(int result, const std::uint8_t* request, int requestSize, const std::uint8_t* reply,
                        int received)
{
    ExchangeOutcome outcome;
    outcome.result = static_cast<ExchangeResult>(result);
    outcome.adapterEcho = !outcome.succeeded() && ReplyEchoesRequest(request, requestSize, reply, received);
    return outcome;
}

ExchangeOutcome Checked(int result, const Bytes& request, const TextReply& reply)
{
    return Checked(result, request.data(), static_cast<int>(request.size()), reply.bytes, reply.received);
}

// A failed Modbus reply may be the card's exception reply to the request.
ExchangeOutcome CheckedModbus(int result, const CRC16& tables, const ModbusBuffers& buffers, int requestSize,
                              int received)
{
    ExchangeOutcome outcome = Checked(result, buffers.TxBuf, requestSize, buffers.RxBuf, received);
    if (!outcome.succeeded())
        outcome.modbusException = ModbusExceptionCode(tables, buffers.TxBuf[1], buffers.RxBuf, received);
    return outcome;
}

// The bytes each text check examines: the query reply through its checksum,
// a set acknowledgement through byte 7, a time acknowledgement its first ten.
constexpr int SetAckCheckedBytes = 8;
constexpr int TimeAckCheckedBytes = 10;

}  // namespace

ExchangeOutcome PollText(TRIComm& comm, CardControls& controls, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildPollTextFrame();
    const TextReply reply = TextExchange(comm, request, PollTextTiming, PollReplySize, sleep, wait);
    ReceivedSettings received;
    const int result = CheckPollTextReply(reply.bytes, reply.received, received);
    return Checked(result == ResultSuccess ? WriteReceivedSettings(controls, received) : result, request, reply);
}

ExchangeOutcome UpdateText(TRIComm& comm, const CardControls& controls, std::int32_t inputSignalTime,
                           std::int32_t shutdownDelay, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildUpdateTextFrame(ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay));
    const TextReply reply = TextExchange(comm, request, UpdateTextTiming, SetAckCheckedBytes, sleep, wait);
    return Checked(CheckSetAck(reply.bytes, reply.received), request, reply);
}

ExchangeOutcome RestoreDefaults(TRIComm& comm, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildRestoreDefaultsFrame();
    const TextReply reply = TextExchange(comm, request, RestoreDefaultsTiming, SetAckCheckedBytes, sleep, wait);
    return Checked(CheckSetAck(reply.bytes, reply.received), request, reply);
}

ExchangeOutcome SetInputSignalTime(TRIComm& comm, int seconds, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildSetInputSignalTimeFrame(seconds);
    const TextReply reply =
        TextExchange(comm, request, SetInputSignalTimeTiming, TimeAckCheckedBytes, sleep, wait);
    return Checked(CheckTimeAck(request, reply.bytes, reply.received), request, reply);
}

ExchangeOutcome SetShutdownDelay(TRIComm& comm, int seconds, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildSetShutdownDelayFrame(seconds);
    const TextReply reply = TextExchange(comm, request, SetShutdownDelayTiming, TimeAckCheckedBytes, sleep, wait);
    return Checked(CheckTimeAck(request, reply.bytes, reply.received), request, reply);
}

namespace {

// Waits, then reads at most `limit` bytes into the zeroed RxBuf: the whole
// reply its check examines, or an exception reply to the request's function;
// 0 when nothing came.
int ReadModbusReply(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, int sleepMs, int limit,
                    const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.RxBuf, 0, sizeof buffers.RxBuf);
    if (LinkLost(comm))
        return 0;
    const ReplyShape shape{ReplyFraming::Modbus, limit, buffers.TxBuf[1], &tables};
    return AwaitReply(comm, buffers.RxBuf, sleepMs, limit, shape, sleep, wait);
}

}  // namespace

ExchangeOutcome PollModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, CardControls& controls,
                           const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    comm.Drain();
    std::uint16_t crc = 0;
    const int size = BuildModbusReadRequest(tables, buffers.TxBuf, &crc);
    buffers.CrcScratch = crc;
    comm.Write(buffers.TxBuf, size);
    const int received = ReadModbusReply(comm, tables, buffers, PollModbusSleepMs, ModbusReadReplySize, sleep, wait);
    ReceivedSettings settings;
    int result = CheckModbusReadReply(tables, buffers.RxBuf, received, settings, &crc);
    buffers.CrcScratch = crc;
    if (result == ResultSuccess)
        result = WriteReceivedSettings(controls, settings);
    return CheckedModbus(result, tables, buffers, size, received);
}

ExchangeOutcome UpdateModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers,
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
    const int received = ReadModbusReply(comm, tables, buffers, UpdateModbusSleepMs, ModbusWriteAckSize, sleep, wait);
    const int result = CheckModbusWriteAck(tables, buffers.TxBuf, buffers.RxBuf, received);
    return CheckedModbus(result, tables, buffers, size, received);
}
