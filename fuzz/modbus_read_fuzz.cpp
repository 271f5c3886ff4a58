// The Modbus read reply: CheckModbusReadReply, then WriteReceivedSettings into
// a record, as PollModbus runs them. Input: the bytes the card sent.
//
// Properties:
//  - the result and the record match a reference decode written from the
//    register block, with a CRC computed bit by bit rather than from the tables
//    (a reply that begins with an exception reply is that exception);
//  - a decoded reply sent back through the write path (edits parsed as
//    Update All does, ReadSettingsForWrite, EncodeRegisterBlock) gives back
//    the received registers wherever the two encodings meet, and the write
//    request carries a correct CRC.

#include <optional>

#include "crc16.h"
#include "fuzz_support.h"
#include "modbus_frames.h"
#include "time_edits.h"

namespace {

constexpr int RegistersAt = 3;
constexpr int CrcAt = 27;

unsigned Reg(const std::uint8_t* reg, int index) { return reg[2 * index] << 8 | reg[2 * index + 1]; }

int ReferenceResult(const fuzz::ReplyBuffer& reply, CardRecord& record)
{
    const std::uint8_t* b = reply.bytes.get();
    if (reply.received == 0)
        return ResultNoReply;
    if (b[0] != ModbusStation)
        return ResultBadHeader;
    if (reply.received < CrcAt + 2)
        return ResultChecksum;  // stopped short of its CRC
    const std::uint16_t exceptionCrc = fuzz::ReferenceCrc(b, 3);
    if (b[1] == 0x83 && b[2] != 0 && b[3] == (exceptionCrc & 0xFF) && b[4] == exceptionCrc >> 8)
        return ResultChecksum;  // an exception reply, whatever follows it
    const std::uint16_t crc = fuzz::ReferenceCrc(b, CrcAt);
    if (b[CrcAt] != (crc & 0xFF) || b[CrcAt + 1] != crc >> 8)
        return ResultChecksum;
    const std::uint8_t* reg = b + RegistersAt;
    fuzz::ReferenceSettings s{};
    for (int relay = 0; relay < 3; ++relay) {
        s.contact[relay] = reg[2 * relay] != 0 ? 1 : 0;
        s.source[relay] = reg[2 * relay + 1];
    }
    s.signalTime = Reg(reg, 6);
    s.delay = Reg(reg, 7);
    s.inputUsage = static_cast<int>(Reg(reg, 9));
    s.summary[0] = static_cast<std::uint16_t>(Reg(reg, 10));
    s.summary[1] = static_cast<std::uint16_t>(Reg(reg, 11));
    return fuzz::ReferenceWrite(record, s);
}

void CheckRoundTrip(const CardRecord& record, const std::uint8_t* in)
{
    const std::optional<std::int32_t> signalTime =
        ParseInt32(record.editText(CardEdit::Signaltimesetting));
    const std::optional<std::int32_t> delay = ParseInt32(record.editText(CardEdit::SDDelaytime));
    FUZZ_CHECK(signalTime && static_cast<unsigned>(*signalTime) == Reg(in, 6));
    FUZZ_CHECK(delay && static_cast<unsigned>(*delay) == Reg(in, 7));

    const OutgoingSettings settings = ReadSettingsForWrite(record, *signalTime, *delay);
    std::uint8_t out[2 * RegisterCount];
    EncodeRegisterBlock(settings, out);
    for (int relay = 0; relay < 3; ++relay) {
        // Any non-zero contact byte reads as "Normal Close" and goes back as 1.
        FUZZ_CHECK(out[2 * relay] == (in[2 * relay] != 0 ? 1 : 0));
        FUZZ_CHECK(out[2 * relay + 1] == in[2 * relay + 1]);
    }
    // Relay 4 comes from the record; registers 0x030D, 0x030E, 0x0311 go as 0.
    FUZZ_CHECK(Reg(out, 3) == (fuzz::SentinelRelay4Contact << 8 | fuzz::SentinelRelay4Source));
    FUZZ_CHECK(Reg(out, 4) == 0 && Reg(out, 5) == 0 && Reg(out, 8) == 0);
    // The signal time goes as its low 8 bits; the delay as all 16.
    FUZZ_CHECK(Reg(out, 6) == (Reg(in, 6) & 0xFF));
    FUZZ_CHECK(Reg(out, 7) == Reg(in, 7));
    FUZZ_CHECK(Reg(out, 9) == (Reg(in, 9) < InputUsageCount ? Reg(in, 9) : 0x00FF));
    FUZZ_CHECK(Reg(out, 10) == Reg(in, 10) && Reg(out, 11) == Reg(in, 11));

    std::uint8_t tx[ModbusBufferSize] = {};
    FUZZ_CHECK(BuildModbusWriteRequest(fuzz::Tables(), settings, tx) == ModbusWriteRequestSize);
    FUZZ_CHECK(std::memcmp(tx + 7, out, sizeof out) == 0);
    const std::uint16_t crc = fuzz::ReferenceCrc(tx, 31);
    FUZZ_CHECK(tx[31] == (crc & 0xFF) && tx[32] == crc >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    const fuzz::ReplyBuffer reply(data, size, ModbusReadReplySize);

    const CardRecord before = fuzz::SentinelRecord();
    CardRecord record = before;
    ReceivedSettings received;
    int result = CheckModbusReadReply(fuzz::Tables(), reply.bytes.get(), reply.received, received);
    if (result == ResultSuccess)
        result = WriteReceivedSettings(record, received);

    CardRecord expected = before;
    const int expectedResult = ReferenceResult(reply, expected);
    FUZZ_CHECK(result == expectedResult);
    FUZZ_CHECK(record == expected);
    if (result == ResultNoReply || result == ResultBadHeader || result == ResultChecksum)
        FUZZ_CHECK(record == before);
    if (result == ResultSuccess)
        CheckRoundTrip(record, reply.bytes.get() + RegistersAt);
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    if (input.empty())
        return;
    input[0] = ModbusStation;
    if (input.size() >= CrcAt + 2) {
        const std::uint16_t crc = ReferenceCrc(input.data(), CrcAt);
        input[CrcAt] = static_cast<std::uint8_t>(crc & 0xFF);
        input[CrcAt + 1] = static_cast<std::uint8_t>(crc >> 8);
    }
}
