#pragma once

#include <cstdint>

#include "crc16.h"

// How many bytes a read waits for, so that it can end once the reply is
// complete instead of at its deadline. Pure functions of the bytes.
//
// A read ends at the bytes its check examines, never at a header the card
// sends: a length field or a byte count is the card's to get wrong, and the
// early end may never decide what the check does not. The same bytes thus
// get the same verdict whether the read ends early or at its deadline.

enum class ReplyFraming { Text, Modbus };

// What an exchange expects back. checkedBytes: the bytes its check examines
// (a text reply's, or a whole Modbus reply). A Modbus reply may instead be
// an exception reply to `function`, five bytes with a good CRC; it ends there.
struct ReplyShape {
    ReplyFraming framing;
    int checkedBytes;
    std::uint8_t function = 0;
    const CRC16* tables = nullptr;  // for the exception reply's CRC
};

// How many bytes to wait for, given `count` so far: never more than `limit`
// (the exchange's read limit), and a lower bound while the first bytes of a
// Modbus reply may still turn out an exception. Complete once count reaches it.
int ReplyBytesWanted(const ReplyShape& shape, const std::uint8_t* bytes, int count, int limit);
