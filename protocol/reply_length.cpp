#include "reply_length.h"

namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

constexpr int ModbusExceptionSize = 5;   // station, function | 0x80, code, CRC
constexpr int ModbusWriteAckLength = 8;  // station, function, address, count or value, CRC
constexpr int ModbusReadOverhead = 5;    // station, function, byte count, CRC

}  // namespace

int TextReplyLength(const std::uint8_t* bytes, int count)
{
    if (count >= 1 && bytes[0] != '~')
        return ReplyLengthUnknown;
    for (int at = 4; at < TextHeaderSize && at < count; ++at)
        if (!IsDigit(bytes[at]))
            return ReplyLengthUnknown;
    if (count < TextHeaderSize)
        return TextHeaderSize;
    const int following = (bytes[4] - '0') * 100 + (bytes[5] - '0') * 10 + (bytes[6] - '0');
    return TextHeaderSize + following;
}

int ModbusReplyLength(const std::uint8_t* bytes, int count)
{
    if (count < 2)
        return ModbusExceptionSize;  // no reply is shorter
    const std::uint8_t function = bytes[1];
    if (function & 0x80)
        return ModbusExceptionSize;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
        return count < 3 ? ModbusExceptionSize : ModbusReadOverhead + bytes[2];
    case 5:
    case 6:
    case 15:
    case 16:
        return ModbusWriteAckLength;
    default:
        return ReplyLengthUnknown;
    }
}

int ReplyBytesWanted(ReplyShape shape, const std::uint8_t* bytes, int count, int limit)
{
    int length = 0;
    if (shape.framing == ReplyFraming::Text) {
        length = TextReplyLength(bytes, count);
        if (length != ReplyLengthUnknown && length < shape.leastBytes)
            length = shape.leastBytes;
    } else {
        length = ModbusReplyLength(bytes, count);
    }
    return length < limit ? length : limit;
}
