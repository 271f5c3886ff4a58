#pragma once

#include <climits>
#include <cstdint>

// How long a reply is, judged from the bytes that have come so far, so that
// a read can end once the reply is complete instead of at its deadline.
// Pure functions of the bytes; the link only asks how many it should wait for.
//
// Each returns the reply's length once its first bytes tell it, and before
// that a lower bound (the reply has at least that many bytes), so a read may
// safely wait for that many. ReplyLengthUnknown means the bytes are no frame
// whose length can be told (noise, a wrong start byte, an unknown function):
// the read then goes on to its limit or its deadline, as the fixed timing does.

constexpr int ReplyLengthUnknown = INT_MAX;

// A tilde frame: "~", two address characters, a type letter and a
// three-digit count of the bytes that follow (command word, data, checksum).
// "~00D015" + 15 bytes is a query reply of 22; "~00D0011" an acknowledgement of 8.
constexpr int TextHeaderSize = 7;
int TextReplyLength(const std::uint8_t* bytes, int count);

// Modbus RTU, told by the function code: a read (1..4) is station, function,
// byte count, data and CRC; a write acknowledgement (5, 6, 15, 16) 8 bytes;
// an exception reply (function | 0x80) 5 bytes.
int ModbusReplyLength(const std::uint8_t* bytes, int count);

enum class ReplyFraming { Text, Modbus };

// What an exchange expects back. leastBytes: the bytes its check examines.
// A text reply is not taken as complete before them, so a length field that
// undercounts never hides a checked byte; a Modbus reply's length is fixed
// by its function code, and an exception reply ends at its 5 bytes.
struct ReplyShape {
    ReplyFraming framing;
    int leastBytes;
};

// How many bytes to wait for, given `count` so far: never more than `limit`
// (the exchange's read limit). The reply is complete once count reaches it.
int ReplyBytesWanted(ReplyShape shape, const std::uint8_t* bytes, int count, int limit);
