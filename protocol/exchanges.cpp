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

// What came back for a request: the bytes received (0 when nothing came)
// and whether the port was lost on the way.
struct Reply {
    int received = 0;
    bool lost = false;
};

struct TextReply {
    std::uint8_t bytes[ReplyBufferSize];
    Reply reply;
};

// The wait after the write and the one read, into a buffer already zeroed.
// A device that went away during the drain or the write cannot answer:
// waiting for its reply would only hold the operator up.
Reply AwaitReply(TRIComm& comm, PortIo sent, std::uint8_t* dest, int sleepMs, int limit, ReplyShape shape,
                 const SleepFn& sleep, ReplyWait wait)
{
    if (sent == PortIo::Gone)
        return {0, true};
    int count = limit;
    ReadOutcome read;
    if (wait == ReplyWait::Fixed) {
        sleep(sleepMs);
        read = comm.Read(dest, count);
    } else {
        const int deadlineMs = sleepMs + TRIComm::ReadMsPerByte * limit;
        const auto wanted = [shape, limit](const std::uint8_t* bytes, int received) {
            return ReplyBytesWanted(shape, bytes, received, limit);
        };
        read = comm.ReadReply(dest, count, deadlineMs, wanted);
    }
    return {read.received ? count : 0, read.io == PortIo::Gone};
}

TextReply TextExchange(TRIComm& comm, const Bytes& request, TextTiming timing, int checkedBytes,
                       const SleepFn& sleep, ReplyWait wait)
{
    comm.Drain();
    const PortIo sent = comm.Write(request.data(), static_cast<int>(request.size()));
    TextReply reply;
    std::memset(reply.bytes, 0, sizeof reply.bytes);
    reply.reply = AwaitReply(comm, sent, reply.bytes, timing.sleepMs, timing.readLimit,
                             ReplyShape{ReplyFraming::Text, checkedBytes}, sleep, wait);
    return reply;
}

// The outcome of a checked reply: a failed one may be the adapter's echo.
ExchangeOutcome Checked(int result, const std::uint8_t* request, int requestSize, const std::uint8_t* bytes,
                        const Reply& reply)
{
    ExchangeOutcome outcome;
    outcome.result = static_cast<ExchangeResult>(result);
    outcome.adapterEcho = !outcome.succeeded() && ReplyEchoesRequest(request, requestSize, bytes, reply.received);
    outcome.portLost = reply.lost;
    return outcome;
}

ExchangeOutcome Checked(int result, const Bytes& request, const TextReply& reply)
{
    return Checked(result, request.data(), static_cast<int>(request.size()), reply.bytes, reply.reply);
}

// A failed Modbus reply may be the card's exception reply to the request.
ExchangeOutcome CheckedModbus(int result, const CRC16& tables, const ModbusBuffers& buffers, int requestSize,
                              const Reply& reply)
{
    ExchangeOutcome outcome = Checked(result, buffers.TxBuf, requestSize, buffers.RxBuf, reply);
    if (!outcome.succeeded())
        outcome.modbusException = ModbusExceptionCode(tables, buffers.TxBuf[1], buffers.RxBuf, reply.received);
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
    const int result = CheckPollTextReply(reply.bytes, reply.reply.received, received);
    return Checked(result == ResultSuccess ? WriteReceivedSettings(controls, received) : result, request, reply);
}

ExchangeOutcome UpdateText(TRIComm& comm, const CardControls& controls, std::int32_t inputSignalTime,
                           std::int32_t shutdownDelay, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildUpdateTextFrame(ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay));
    const TextReply reply = TextExchange(comm, request, UpdateTextTiming, SetAckCheckedBytes, sleep, wait);
    return Checked(CheckSetAck(reply.bytes, reply.reply.received), request, reply);
}

ExchangeOutcome RestoreDefaults(TRIComm& comm, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildRestoreDefaultsFrame();
    const TextReply reply = TextExchange(comm, request, RestoreDefaultsTiming, SetAckCheckedBytes, sleep, wait);
    return Checked(CheckSetAck(reply.bytes, reply.reply.received), request, reply);
}

ExchangeOutcome SetInputSignalTime(TRIComm& comm, int seconds, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildSetInputSignalTimeFrame(seconds);
    const TextReply reply =
        TextExchange(comm, request, SetInputSignalTimeTiming, TimeAckCheckedBytes, sleep, wait);
    return Checked(CheckTimeAck(request, reply.bytes, reply.reply.received), request, reply);
}

ExchangeOutcome SetShutdownDelay(TRIComm& comm, int seconds, const SleepFn& sleep, ReplyWait wait)
{
    const Bytes request = BuildSetShutdownDelayFrame(seconds);
    const TextReply reply = TextExchange(comm, request, SetShutdownDelayTiming, TimeAckCheckedBytes, sleep, wait);
    return Checked(CheckTimeAck(request, reply.bytes, reply.reply.received), request, reply);
}

namespace {

// Waits, then reads at most `limit` bytes into the zeroed RxBuf: the whole
// reply its check examines, or an exception reply to the request's function.
Reply ReadModbusReply(TRIComm& comm, PortIo sent, const CRC16& tables, ModbusBuffers& buffers, int sleepMs,
                      int limit, const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.RxBuf, 0, sizeof buffers.RxBuf);
    const ReplyShape shape{ReplyFraming::Modbus, limit, buffers.TxBuf[1], &tables};
    return AwaitReply(comm, sent, buffers.RxBuf, sleepMs, limit, shape, sleep, wait);
}

}  // namespace

ExchangeOutcome PollModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, CardControls& controls,
                           const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    comm.Drain();
    const int size = BuildModbusReadRequest(tables, buffers.TxBuf);
    const PortIo sent = comm.Write(buffers.TxBuf, size);
    const Reply reply =
        ReadModbusReply(comm, sent, tables, buffers, PollModbusSleepMs, ModbusReadReplySize, sleep, wait);
    ReceivedSettings settings;
    int result = CheckModbusReadReply(tables, buffers.RxBuf, reply.received, settings);
    if (result == ResultSuccess)
        result = WriteReceivedSettings(controls, settings);
    return CheckedModbus(result, tables, buffers, size, reply);
}

ExchangeOutcome UpdateModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers,
                             const CardControls& controls, std::int32_t inputSignalTime,
                             std::int32_t shutdownDelay, const SleepFn& sleep, ReplyWait wait)
{
    std::memset(buffers.TxBuf, 0, sizeof buffers.TxBuf);
    const int size = BuildModbusWriteRequest(
        tables, ReadSettingsForWrite(controls, inputSignalTime, shutdownDelay), buffers.TxBuf);
    comm.Drain();
    const PortIo sent = comm.Write(buffers.TxBuf, size);
    const Reply reply =
        ReadModbusReply(comm, sent, tables, buffers, UpdateModbusSleepMs, ModbusWriteAckSize, sleep, wait);
    const int result = CheckModbusWriteAck(tables, buffers.TxBuf, buffers.RxBuf, reply.received);
    return CheckedModbus(result, tables, buffers, size, reply);
}
