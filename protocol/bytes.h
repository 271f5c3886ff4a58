#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "7E 30 30" style, for traces and test messages.
std::string HexString(const std::uint8_t* bytes, std::size_t count);
inline std::string HexString(const Bytes& bytes) { return HexString(bytes.data(), bytes.size()); }
