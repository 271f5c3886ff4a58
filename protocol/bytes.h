/*
 * Gives byte buffers one type, built from text or integers and printable as hex.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

#include <initializer_list>

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes BytesOf(std::initializer_list<int> values)
{
    // Each value keeps only its low eight bits: 0x1FF and -1 both become 0xFF.
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// "7E 30 30" style, for traces and test messages.
std::string HexString(const std::uint8_t* bytes, std::size_t count);
inline std::string HexString(const Bytes& bytes) { return HexString(bytes.data(), bytes.size()); }
