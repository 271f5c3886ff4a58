#pragma once

#include <cstdint>

// The two 256-byte lookup tables of CRC-16/MODBUS. The constructor leaves the
// bytes as they are; LoadCrcTables fills them from the constant table.
class CRC16 {
public:
    std::uint8_t Lo[256];  // low byte of each table value
    std::uint8_t Hi[256];  // high byte
};

extern const std::uint8_t ModbusCrcTableBytes[512];

void LoadCrcTables(CRC16& tables);

// CRC of count bytes (0 gives 0xFFFF). A frame carries the low byte first.
std::uint16_t ModbusCrc(const CRC16& tables, const std::uint8_t* bytes, std::int32_t count);
