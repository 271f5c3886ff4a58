/*
 * Renders bytes as uppercase hex pairs.
 */
#include "bytes.h"

#include <cstdio>

std::string HexString(const std::uint8_t* bytes, std::size_t count)
{
    std::string out;
    // Exactly fits a space, two digits and the terminator.
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", bytes[i]);
        out += cell;
    }
    return out;
}
