/*
 * Checks the two CRC lookup tables against values computed bit by bit, then ModbusCrc against
 * known results.
 */
#include <gtest/gtest.h>

#include "crc16.h"
#include "bytes.h"

namespace {

CRC16 LoadedTables()
{
    CRC16 tables;
    LoadCrcTables(tables);
    return tables;
}

TEST(Crc16, ConstantTableEqualsTableGeneratedFromPolynomial)
{
    const CRC16 tables = LoadedTables();
    for (int i = 0; i < 256; ++i) {
        unsigned value = static_cast<unsigned>(i);
        // Index 1 gives 0xC0C1 after the eight shifts, so Lo[1] is 0xC1 and Hi[1] is 0xC0.
        for (int k = 0; k < 8; ++k)
            value = (value & 1) ? (value >> 1) ^ 0xA001 : value >> 1;
        EXPECT_EQ(tables.Lo[i], value & 0xFF) << "entry " << i;
        EXPECT_EQ(tables.Hi[i], value >> 8) << "entry " << i;
    }
    const std::uint8_t firstStart[8] = {0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41};
    const std::uint8_t secondStart[8] = {0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2};
    EXPECT_EQ(0, memcmp(tables.Lo, firstStart, 8));
    EXPECT_EQ(0, memcmp(tables.Hi, secondStart, 8));
}

TEST(Crc16, KnownVectors)
{
    const CRC16 tables = LoadedTables();
    // The second case is the read request, whose CRC 0x8995 travels low byte first as 95 89. No
    // bytes at all leave the starting value 0xFFFF.
    const struct {
        Bytes bytes;
        std::uint16_t crc;
    } cases[] = {
        {BytesOf("123456789"), 0x4B37},
        {{0x01, 0x03, 0x03, 0x09, 0x00, 0x0C}, 0x8995},
        {{}, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.crc, ModbusCrc(tables, c.bytes.data(), static_cast<int>(c.bytes.size())))
            << HexString(c.bytes);
}

}  // namespace
