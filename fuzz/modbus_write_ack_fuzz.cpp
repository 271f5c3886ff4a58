// The acknowledgement of the Modbus register write: CheckModbusWriteAck
// against the request UpdateModbus builds. Input: the bytes the card sent.
//
// Property: success exactly when the first six reply bytes are
// 01 10 03 09 00 0C (a byte that did not arrive reads as 0; the CRC is not
// examined); no reply only when nothing arrived; otherwise a refusal.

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

constexpr std::uint8_t Echo[6] = {0x01, 0x10, 0x03, 0x09, 0x00, 0x0C};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    const fuzz::ReplyBuffer reply(data, size, ModbusWriteAckSize);
    const int result = CheckModbusWriteAck(WriteRequest(), reply.bytes.get(), reply.received);
    int expected = ResultRejected;
    if (reply.received == 0)
        expected = ResultNoReply;
    else if (std::memcmp(reply.bytes.get(), Echo, sizeof Echo) == 0)
        expected = ResultSuccess;
    FUZZ_CHECK(result == expected);
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    for (std::size_t i = 0; i < sizeof Echo && i < input.size(); ++i)
        input[i] = Echo[i];
}
