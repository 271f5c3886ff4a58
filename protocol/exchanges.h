#pragma once

#include <cstdint>
#include <functional>

#include "card_controls.h"
#include "crc16.h"
#include "modbus_buffers.h"
#include "modbus_frames.h"
#include "results.h"
#include "tricomm.h"

// One request and one reply on a port the caller has opened: drain, write,
// sleep, clear the reply buffer, read once, check. When the device goes away
// during the drain or the write, the exchange ends there with no reply and
// no sleep. No exchange opens, closes, retries or shows anything; each
// returns its outcome: the result of the checks and what the reply said.

using SleepFn = std::function<void(int ms)>;
void SleepMs(int ms);

// How an exchange waits for its reply.
// Fixed: sleep the exchange's fixed time, then one read with its limit (the
// window's timing; the sleep is the SleepFn handed in).
// Early: the same deadline (the fixed sleep plus the read's 10 ms a byte of
// its limit), but the read ends as soon as the bytes its check examines have
// come (reply_length.h); the same verdict on the same bytes, and a silent
// card is waited for as long. No sleep is taken.
enum class ReplyWait { Fixed, Early };

// How an exchange ended: its result, and what a failed reply said besides,
// for the front ends' words. The Modbus exception comes back with the call.
struct ExchangeOutcome {
    ExchangeResult result = ResultNoReply;
    // The card's Modbus exception code when the reply was an exception reply
    // to the request; 0 otherwise.
    std::uint8_t modbusException = 0;
    // The reply failed its checks and began with the request itself: the
    // adapter echoes what it sends (request_echo.h).
    bool adapterEcho = false;
    // The device went away during the exchange, or no port was held: the
    // link says so with the write and the read.
    bool portLost = false;

    bool succeeded() const { return result == ResultSuccess; }
};

// Text protocol, 2400 baud.
ExchangeOutcome PollText(TRIComm& comm, CardControls& controls, const SleepFn& sleep = SleepMs,
                         ReplyWait wait = ReplyWait::Fixed);
ExchangeOutcome UpdateText(TRIComm& comm, const CardControls& controls, std::int32_t inputSignalTime,
                           std::int32_t shutdownDelay, const SleepFn& sleep = SleepMs,
                           ReplyWait wait = ReplyWait::Fixed);
ExchangeOutcome RestoreDefaults(TRIComm& comm, const SleepFn& sleep = SleepMs, ReplyWait wait = ReplyWait::Fixed);
ExchangeOutcome SetInputSignalTime(TRIComm& comm, int seconds, const SleepFn& sleep = SleepMs,
                                   ReplyWait wait = ReplyWait::Fixed);
ExchangeOutcome SetShutdownDelay(TRIComm& comm, int seconds, const SleepFn& sleep = SleepMs,
                                 ReplyWait wait = ReplyWait::Fixed);

// Modbus RTU, 9600 baud. A refusal in an exception reply comes back in the
// outcome's modbusException.
ExchangeOutcome PollModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, CardControls& controls,
                           const SleepFn& sleep = SleepMs, ReplyWait wait = ReplyWait::Fixed);
ExchangeOutcome UpdateModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers,
                             const CardControls& controls, std::int32_t inputSignalTime,
                             std::int32_t shutdownDelay, const SleepFn& sleep = SleepMs,
                             ReplyWait wait = ReplyWait::Fixed);
