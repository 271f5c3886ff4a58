#pragma once

#include <cstdint>
#include <functional>

#include "card_controls.h"
#include "crc16.h"
#include "modbus_frames.h"
#include "tricomm.h"

// One request and one reply on a port the caller has opened: drain, write,
// sleep, clear the reply buffer, read once, check. When the device goes away
// during the drain or the write, the exchange ends there with no reply and
// no sleep. No exchange opens, closes, retries or shows anything; each
// returns an ExchangeResult.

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

// What an exchange saw besides its result, for the front ends' words; each
// exchange fills the note it is given.
struct ReplyNote {
    // The reply failed its checks and began with the request itself: the
    // adapter echoes what it sends (request_echo.h).
    bool echo = false;
};

// Modbus request and reply buffers; they keep the last exchange's bytes.
struct ModbusBuffers {
    std::uint8_t TxBuf[ModbusBufferSize] = {};
    std::uint8_t RxBuf[ModbusBufferSize] = {};
    std::uint32_t CrcScratch = 0;  // the CRC just computed
};

// Text protocol, 2400 baud.
int PollText(TRIComm& comm, CardControls& controls, const SleepFn& sleep = SleepMs,
             ReplyWait wait = ReplyWait::Fixed, ReplyNote* note = nullptr);
int UpdateText(TRIComm& comm, const CardControls& controls, std::int32_t inputSignalTime,
               std::int32_t shutdownDelay, const SleepFn& sleep = SleepMs, ReplyWait wait = ReplyWait::Fixed,
               ReplyNote* note = nullptr);
int RestoreDefaults(TRIComm& comm, const SleepFn& sleep = SleepMs, ReplyWait wait = ReplyWait::Fixed,
                    ReplyNote* note = nullptr);
int SetInputSignalTime(TRIComm& comm, int seconds, const SleepFn& sleep = SleepMs,
                       ReplyWait wait = ReplyWait::Fixed, ReplyNote* note = nullptr);
int SetShutdownDelay(TRIComm& comm, int seconds, const SleepFn& sleep = SleepMs,
                     ReplyWait wait = ReplyWait::Fixed, ReplyNote* note = nullptr);

// Modbus RTU, 9600 baud.
int PollModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers, CardControls& controls,
               const SleepFn& sleep = SleepMs, ReplyWait wait = ReplyWait::Fixed, ReplyNote* note = nullptr);
int UpdateModbus(TRIComm& comm, const CRC16& tables, ModbusBuffers& buffers,
                 const CardControls& controls, std::int32_t inputSignalTime,
                 std::int32_t shutdownDelay, const SleepFn& sleep = SleepMs,
                 ReplyWait wait = ReplyWait::Fixed, ReplyNote* note = nullptr);
