#pragma once

#include <cstdint>

// What a request frame asks of the card: a read, or one of the writes that
// change its settings. Pure: bytes in, a kind out.
enum class RequestKind {
    Other,               // a read, or nothing this card knows
    TextSetAll,          // "~00S018ALL" + block + checksum
    TextDefaults,        // "~00S003DEF"
    TextInputSignalTime, // "~00S005IST.."
    TextShutdownDelay,   // "~00S008SDT...."
    ModbusWrite,         // function 16
};

RequestKind KindOfRequest(const std::uint8_t* frame, int count);

// "the text write of all settings", for a line that says what was sent;
// null for Other.
const char* RequestKindText(RequestKind kind);
