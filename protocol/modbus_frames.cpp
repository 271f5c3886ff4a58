/*
 * Builds the Modbus read and write requests and checks and decodes what comes back. Both requests
 * address the same twelve registers, and a 24-byte block holds them in either direction:
 * EncodeRegisterBlock fills it behind the write header, DecodeRegisterBlock reads it behind the
 * reply header. The checks return a result code, and the exception functions recognise and word a
 * refusal. The caller supplies the CRC tables, which must be loaded before a frame is built or
 * checked.
 */
#include "modbus_frames.h"

#include <cstring>

#include "results.h"

// The frame needs room for two bytes beyond count, since the CRC is stored directly behind the
// bytes it covers.
std::uint16_t PutModbusCrc(const CRC16& tables, std::uint8_t* frame, int count)
{
    const std::uint16_t crc = ModbusCrc(tables, frame, count);
    frame[count] = static_cast<std::uint8_t>(crc & 0xFF);  // low byte first on the wire
    frame[count + 1] = static_cast<std::uint8_t>(crc >> 8);
    return crc;
}

int BuildModbusReadRequest(const CRC16& tables, std::uint8_t* tx)
{
    // The bytes are 01 03 03 09 00 0C; with the two CRC bytes they make the 8-byte request.
    const std::uint8_t head[6] = {ModbusStation, ModbusReadFunction, FirstRegister >> 8, FirstRegister & 0xFF,
                                  0x00, RegisterCount};
    std::memcpy(tx, head, sizeof head);
    PutModbusCrc(tables, tx, 6);
    return ModbusReadRequestSize;
}

static void PutRegister(std::uint8_t* at, int high, int low)
{
    at[0] = static_cast<std::uint8_t>(high);
    at[1] = static_cast<std::uint8_t>(low);
}

void EncodeRegisterBlock(const OutgoingSettings& s, std::uint8_t* reg)
{
    // Registers 0x030D, 0x030E and 0x0311 are not set below, so this clearing is what makes them
    // go out as zero.
    std::memset(reg, 0, 2 * RegisterCount);
    for (int relay = 0; relay < 4; ++relay)  // 0x0309..0x030C
        PutRegister(reg + 2 * relay, s.relayContact[relay], s.relaySource[relay]);
    PutRegister(reg + 12, 0, s.inputSignalTime);                              // 0x030F
    // A delay of 300 is 0x012C and goes out as 01 2C.
    PutRegister(reg + 14, s.shutdownDelay >> 8 & 0xFF, s.shutdownDelay & 0xFF);  // 0x0310
    PutRegister(reg + 18, 0, s.inputUsage);                                   // 0x0312
    PutRegister(reg + 20, s.summary[0] >> 8, s.summary[0] & 0xFF);           // 0x0313
    PutRegister(reg + 22, s.summary[1] >> 8, s.summary[1] & 0xFF);           // 0x0314
}

int BuildModbusWriteRequest(const CRC16& tables, const OutgoingSettings& settings, std::uint8_t* tx)
{
    // Seven header bytes and 24 register bytes put the CRC at offset 31 and make the frame 33
    // bytes long. The last header byte is the data length, 24.
    const std::uint8_t head[7] = {ModbusStation, ModbusWriteFunction, FirstRegister >> 8, FirstRegister & 0xFF,
                                  0x00, RegisterCount, 2 * RegisterCount};
    std::memcpy(tx, head, sizeof head);
    EncodeRegisterBlock(settings, tx + 7);
    PutModbusCrc(tables, tx, 31);
    return ModbusWriteRequestSize;
}

static unsigned Register(const std::uint8_t* reg, int index)
{
    // Index 7 reads bytes 14 and 15, so 01 2C there gives 300 again.
    return static_cast<unsigned>(reg[2 * index] << 8 | reg[2 * index + 1]);
}

ReceivedSettings DecodeRegisterBlock(const std::uint8_t* reg)
{
    ReceivedSettings r;
    for (int relay = 0; relay < 3; ++relay) {
        // Any nonzero high byte counts as normally closed, so the contact is 0 or 1; the source
        // byte passes unchecked and is range-tested in WriteReceivedSettings.
        r.relayContact[relay] = reg[2 * relay] != 0 ? 1 : 0;
        r.relaySource[relay] = reg[2 * relay + 1];
    }
    r.inputSignalTime = Register(reg, 6);
    r.shutdownDelay = Register(reg, 7);
    r.inputUsage = static_cast<int>(Register(reg, 9));
    r.summary[0] = static_cast<std::uint16_t>(Register(reg, 10));
    r.summary[1] = static_cast<std::uint16_t>(Register(reg, 11));
    return r;
}

int CheckModbusReadReply(const CRC16& tables, const std::uint8_t* rx, int received, ReceivedSettings& out)
{
    if (received <= 0)
        return ResultNoReply;
    if (rx[0] != ModbusStation)
        return ResultBadHeader;
    // 27 bytes are the three-byte header and the 24 register bytes; the CRC follows at 27 and 28.
    const std::uint16_t value = ModbusCrc(tables, rx, 27);
    // A short frame (an exception reply, say) passes the CRC test on the
    // zero-filled tail; it must never be decoded into the settings. Nor may
    // an exception with bytes behind it: a read that ends at the exception
    // must see what a read to the limit sees.
    if (received < ModbusReadReplySize || ModbusExceptionCode(tables, ModbusReadFunction, rx, received) != 0)
        return ResultChecksum;
    if (rx[27] != (value & 0xFF) || rx[28] != (value >> 8))
        return ResultChecksum;
    // The output is assigned only after every test has passed, so a failed reply leaves the
    // caller's settings as they were.
    out = DecodeRegisterBlock(rx + 3);
    return ResultSuccess;
}

int CheckModbusWriteAck(const CRC16& tables, const std::uint8_t* tx, const std::uint8_t* rx, int received)
{
    if (received <= 0)
        return ResultNoReply;
    // The expected acknowledgement is rebuilt from the request that was sent, so tx must still
    // hold that request when the reply is checked.
    std::uint8_t ack[ModbusWriteAckSize];
    std::memcpy(ack, tx, 6);
    PutModbusCrc(tables, ack, 6);
    // The length test keeps a short reply from matching; bytes beyond the eighth are ignored.
    const bool whole = received >= ModbusWriteAckSize && std::memcmp(ack, rx, ModbusWriteAckSize) == 0;
    return whole ? ResultSuccess : ResultRejected;
}

std::uint8_t ModbusExceptionCode(const CRC16& tables, std::uint8_t function, const std::uint8_t* rx, int received)
{
    // A refused read (03) comes back as 83 and a refused write (10) as 90. Code 0 is turned away
    // because 0 is the return value for no exception.
    if (received < ModbusExceptionSize || rx[0] != ModbusStation || rx[1] != (function | 0x80) || rx[2] == 0)
        return 0;
    const std::uint16_t crc = ModbusCrc(tables, rx, 3);
    if (rx[3] != (crc & 0xFF) || rx[4] != (crc >> 8))
        return 0;
    return rx[2];
}

const char* ModbusExceptionName(std::uint8_t code)
{
    switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return "unknown exception";
    }
}

std::string ModbusExceptionText(std::uint8_t code)
{
    static const char digits[] = "0123456789ABCDEF";
    // Each half of the byte picks one digit, so code 0x0A prints as 0A.
    return std::string("the card answered Modbus exception ") + digits[code >> 4] + digits[code & 0xF] + ": " +
           ModbusExceptionName(code);
}
