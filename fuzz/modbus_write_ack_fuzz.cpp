// The acknowledgement of the Modbus register write: CheckModbusWriteAck
// against the request UpdateModbus builds. Input: the bytes the card sent.
//
// Property: success exactly when the reply is the 8 bytes
// 01 10 03 09 00 0C 10 4A (those six and their CRC); no reply only when
// nothing arrived; otherwise a refusal.

#include "crc16.h"
#include "fuzz_support.h"
#include "modbus_frames.h"

namespace {

const std::uint8_t* WriteRequest()
{
    static std::uint8_t tx[ModbusBufferSize] = {};
    static const bool built = [] {
        CRC16 tables;
        LoadCrcTables(tables);
        BuildModbusWriteRequest(tables, ReadSettingsForWrite(fuzz::SentinelRecord(), 3, 30), tx);
        return true;
    }();
    (void)built;
    return tx;
}

constexpr std::uint8_t Ack[8] = {0x01, 0x10, 0x03, 0x09, 0x00, 0x0C, 0x10, 0x4A};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    const fuzz::ReplyBuffer reply(data, size, ModbusWriteAckSize);
    const int result = CheckModbusWriteAck(fuzz::Tables(), WriteRequest(), reply.bytes.get(), reply.received);
    int expected = ResultRejected;
    if (reply.received == 0)
        expected = ResultNoReply;
    else if (reply.received == static_cast<int>(sizeof Ack) && std::memcmp(reply.bytes.get(), Ack, sizeof Ack) == 0)
        expected = ResultSuccess;
    FUZZ_CHECK(result == expected);
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    for (std::size_t i = 0; i < sizeof Ack && i < input.size(); ++i)
        input[i] = Ack[i];
}
