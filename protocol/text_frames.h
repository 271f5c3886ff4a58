#pragma once

#include <cstdint>

#include "bytes.h"
#include "card_settings.h"

// Frames of the card's tilde-framed text protocol (2400 baud), and the checks
// of its replies. Pure functions: bytes in, bytes or a result out.

// The line rate of the text protocol.
constexpr int TextProtocolBaud = 2400;

constexpr int SettingBlockSize = 14;
constexpr int PollReplySize = 22;  // "~", six header bytes, the block, its checksum

// Sleep before the read and read limit of each exchange.
struct TextTiming {
    int sleepMs;
    int readLimit;
};
constexpr TextTiming PollTextTiming{800, 30};
constexpr TextTiming UpdateTextTiming{800, 25};
constexpr TextTiming RestoreDefaultsTiming{800, 15};
constexpr TextTiming SetInputSignalTimeTiming{300, 12};
constexpr TextTiming SetShutdownDelayTiming{300, 20};

// Relay byte: bit 7 the contact (set unless the contact position is 0),
// bits 6..0 the source position; the sum is taken modulo 256.
std::uint8_t EncodeRelayByte(int contactPosition, int sourcePosition);

// The 14-byte setting block shared by the set-all request and the query reply.
Bytes EncodeSettingBlock(const OutgoingSettings& settings);
ReceivedSettings DecodeSettingBlock(const std::uint8_t* block);
std::uint8_t AdditiveChecksum(const std::uint8_t* bytes, std::size_t count);

Bytes BuildPollTextFrame();                          // "~00P003ALL"
Bytes BuildUpdateTextFrame(const OutgoingSettings&); // "~00S018ALL" + block + checksum
Bytes BuildRestoreDefaultsFrame();                   // "~00S003DEF"
Bytes BuildSetInputSignalTimeFrame(int seconds);     // 1..9
Bytes BuildSetShutdownDelayFrame(int seconds);       // 0..9999

// reply holds at least PollTextTiming.readLimit bytes, zero beyond `received`.
// A reply decodes only when every byte through its checksum arrived.
int CheckPollTextReply(const std::uint8_t* reply, int received, ReceivedSettings& out);
// Set-all and defaults: bytes 3, 6, 7 are "D", "1", "1".
int CheckSetAck(const std::uint8_t* reply, int received);
// Single-time sets: the request's first ten bytes with "D" for "S".
int CheckTimeAck(const Bytes& request, const std::uint8_t* reply, int received);
