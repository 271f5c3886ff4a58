// The Modbus exception reply check: ModbusExceptionCode. Input: the function
// asked for, then the bytes the card sent, as many as arrived.
//
// Property: the exception code exactly when the first five bytes are our
// station, the function with its top bit set, a code other than 0 and their
// CRC (whatever follows them); 0 otherwise. Every code has a name and a text.

#include "crc16.h"
#include "fuzz_support.h"
#include "modbus_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Begin(data, size);
    if (size == 0)
        return 0;
    const std::uint8_t function = data[0];
    const std::size_t received = size - 1;
    const auto rx = fuzz::Exactly(data + 1, received);
    const std::uint8_t code = ModbusExceptionCode(fuzz::Tables(), function, rx.get(), static_cast<int>(received));
    FUZZ_CHECK(code == fuzz::ReferenceExceptionCode(function, rx.get(), received));
    FUZZ_CHECK(ModbusExceptionName(code) != nullptr && *ModbusExceptionName(code) != '\0');
    FUZZ_CHECK(!ModbusExceptionText(code).empty());
    return 0;
}

void fuzz::Repair(Bytes& input)
{
    // Byte 0 is the function; an exception reply to it follows.
    if (input.size() < 4)
        return;
    input[1] = ModbusStation;
    input[2] = static_cast<std::uint8_t>(input[0] | 0x80);
    if (input.size() >= 6) {
        const std::uint16_t crc = fuzz::ReferenceCrc(input.data() + 1, 3);
        input[4] = static_cast<std::uint8_t>(crc & 0xFF);
        input[5] = static_cast<std::uint8_t>(crc >> 8);
    }
}
