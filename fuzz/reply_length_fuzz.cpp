// Where a reply ends: ReplyBytesWanted. Input: two bytes that pick the shape
// (text or Modbus, the function, the bytes checked) and the read limit, then
// the bytes the card sent. Each prefix of them is asked about, as a read sees
// them arrive.
//
// Properties: never more than the limit; a text reply wants its checked
// bytes; a Modbus reply wants five bytes until it has them, then five when
// they are an exception reply to the function and its checked bytes
// otherwise; nothing past the bytes so far is read.

#include "crc16.h"
#include "fuzz_support.h"
#include "modbus_frames.h"
#include "reply_length.h"

namespace {

// The shapes the exchanges read with, and their read limits.
struct Case {
    ReplyShape shape;
    int limit;
};

// Byte 0: Modbus when its top bit is set, the write function when the next
// is, the bytes checked less one in the low five. Byte 1: the limit less one
// in the low six.
Case CaseOf(std::uint8_t pick, std::uint8_t limitPick)
{
    const ReplyFraming framing = pick & 0x80 ? ReplyFraming::Modbus : ReplyFraming::Text;
    const std::uint8_t function = pick & 0x40 ? ModbusWriteFunction : ModbusReadFunction;
    const int checked = 1 + (pick & 0x1F);
    const int limit = 1 + (limitPick & 0x3F);
    return {ReplyShape{framing, checked, function, framing == ReplyFraming::Modbus ? &fuzz::Tables() : nullptr}, limit};
}

int Expected(const Case& c, const std::uint8_t* bytes, int count)
{
    int wanted = c.shape.checkedBytes;
    if (c.shape.framing == ReplyFraming::Modbus &&
        (count < 5 || fuzz::ReferenceExceptionCode(c.shape.function, bytes, static_cast<std::size_t>(count)) != 0))
        wanted = ModbusExceptionSize;
    return wanted < c.limit ? wanted : c.limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    if (size < 2)
        return 0;
    const Case c = CaseOf(data[0], data[1]);
    const std::uint8_t* reply = data + 2;
    const int total = static_cast<int>(size - 2 < 64 ? size - 2 : 64);
    for (int count = 0; count <= total; ++count) {
        const auto bytes = fuzz::Exactly(reply, static_cast<std::size_t>(count));
        const int wanted = ReplyBytesWanted(c.shape, bytes.get(), count, c.limit);
        FUZZ_CHECK(wanted >= 1 && wanted <= c.limit);
        FUZZ_CHECK(wanted == Expected(c, bytes.get(), count));
    }
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    // A Modbus shape whose reply opens as an exception reply to its function.
    if (input.size() < 7)
        return;
    input[0] |= 0x80;
    const Case c = CaseOf(input[0], input[1]);
    input[2] = ModbusStation;
    input[3] = static_cast<std::uint8_t>(c.shape.function | 0x80);
    const std::uint16_t crc = fuzz::ReferenceCrc(input.data() + 2, 3);
    input[5] = static_cast<std::uint8_t>(crc & 0xFF);
    input[6] = static_cast<std::uint8_t>(crc >> 8);
}
