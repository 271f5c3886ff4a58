#pragma once

// Shared pieces of the fuzz harnesses: a property check that names the input
// that broke it, the reply buffer as an exchange holds it, a reference CRC,
// and a starting record that no decoded reply can produce by accident.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bytes.h"
#include "card_record.h"
#include "card_settings.h"
#include "crc16.h"
#include "results.h"

namespace fuzz {

// The input being examined, for the failure report.
inline const std::uint8_t* currentData = nullptr;
inline std::size_t currentSize = 0;

inline void Begin(const std::uint8_t* data, std::size_t size)
{
    currentData = data;
    currentSize = size;
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\ninput (%zu bytes): %s\n", file, line, what,
                 currentSize, HexString(currentData, currentSize).c_str());
    std::abort();
}

#define FUZZ_CHECK(condition)                                  \
    do {                                                       \
        if (!(condition))                                      \
            ::fuzz::Fail(#condition, __FILE__, __LINE__);      \
    } while (0)

// The CRC lookup tables, loaded once.
inline const CRC16& Tables()
{
    static const CRC16 tables = [] {
        CRC16 t;
        LoadCrcTables(t);
        return t;
    }();
    return tables;
}

// A copy of exactly `count` bytes (one when none), so that AddressSanitizer
// sees a look past the bytes that arrived.
inline std::unique_ptr<std::uint8_t[]> Exactly(const std::uint8_t* data, std::size_t count)
{
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[count ? count : 1]);
    if (count)
        std::memcpy(bytes.get(), data, count);
    return bytes;
}

// A reply buffer exactly as large as the exchange's read limit, zero-filled,
// holding what a read of `size` bytes would have delivered. Sized exactly so
// that AddressSanitizer sees any look past the limit.
struct ReplyBuffer {
    ReplyBuffer(const std::uint8_t* data, std::size_t size, int limit)
        : bytes(new std::uint8_t[static_cast<std::size_t>(limit)]()),
          received(size < static_cast<std::size_t>(limit) ? static_cast<int>(size) : limit)
    {
        if (received > 0)
            std::memcpy(bytes.get(), data, static_cast<std::size_t>(received));
    }
    std::unique_ptr<std::uint8_t[]> bytes;
    int received;
};

// CRC-16/MODBUS computed bit by bit, independent of the lookup tables.
inline std::uint16_t ReferenceCrc(const std::uint8_t* bytes, std::size_t count)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// The code of a Modbus exception reply to `function` (station 1, the function
// with its top bit set, a code other than 0, their CRC), 0 for other bytes;
// computed with the reference CRC.
inline std::uint8_t ReferenceExceptionCode(std::uint8_t function, const std::uint8_t* rx, std::size_t received)
{
    if (received < 5 || rx[0] != 0x01 || rx[1] != (function | 0x80) || rx[2] == 0)
        return 0;
    const std::uint16_t crc = ReferenceCrc(rx, 3);
    return rx[3] == (crc & 0xFF) && rx[4] == (crc >> 8) ? rx[2] : 0;
}

// Relay 4 of the starting record; a query never writes it, a write sends it.
constexpr int SentinelRelay4Source = 5;
constexpr int SentinelRelay4Contact = 1;

// Settings unlike the window's first values, with edit texts that no decode
// can produce, so any write that should not happen shows.
inline CardRecord SentinelRecord()
{
    CardRecord record;
    for (int relay = 1; relay <= 3; ++relay) {
        record.selectPosition(RelaySourceList(relay), 9 - relay);
        record.selectPosition(RelayContactList(relay), 1);
    }
    record.selectPosition(RelaySourceList(4), SentinelRelay4Source);
    record.selectPosition(RelayContactList(4), SentinelRelay4Contact);
    record.selectPosition(CardList::INPUT, 2);
    record.setEditText(CardEdit::Signaltimesetting, "untouched");
    record.setEditText(CardEdit::SDDelaytime, "untouched");
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            record.setTicked(word, bit, ((bit + word) % 3) == 0);
    return record;
}

// What a query must leave in the controls: written from `before` in the fixed
// order (relays 1..3 contact then source, stopping at a source outside its
// list; the two edits; the input usage; the 32 boxes). Returns the result.
struct ReferenceSettings {
    int contact[3];
    int source[3];
    unsigned signalTime;
    unsigned delay;
    int inputUsage;
    std::uint16_t summary[2];
};

inline int ReferenceWrite(CardRecord& record, const ReferenceSettings& s)
{
    for (int relay = 1; relay <= 3; ++relay) {
        record.selectPosition(RelayContactList(relay), s.contact[relay - 1]);
        if (s.source[relay - 1] < 0 || s.source[relay - 1] >= RelaySourceCount)
            return ResultOverRange;  // its source and everything after stay
        record.selectPosition(RelaySourceList(relay), s.source[relay - 1]);
    }
    record.setEditText(CardEdit::Signaltimesetting, std::to_string(s.signalTime));
    record.setEditText(CardEdit::SDDelaytime, std::to_string(s.delay));
    record.selectPosition(CardList::INPUT, s.inputUsage);
    for (int word = 0; word < 2; ++word)
        for (int bit = 0; bit < 16; ++bit)
            record.setTicked(word, bit, (s.summary[word] >> bit) & 1u);
    return ResultSuccess;
}

// Each harness: makes a random input more likely to pass the reply's own
// checks (header byte, checksum or CRC) so that the standalone driver's random
// inputs reach the decoding too. libFuzzer finds its way without it.
void Repair(Bytes& input);

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
