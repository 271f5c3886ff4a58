#include "reply_length.h"

#include "modbus_frames.h"

int ReplyBytesWanted(const ReplyShape& shape, const std::uint8_t* bytes, int count, int limit)
{
    int wanted = shape.checkedBytes;
    if (shape.framing == ReplyFraming::Modbus) {
        // Five bytes first: only they tell an exception reply from the rest.
        if (count < ModbusExceptionSize)
            wanted = ModbusExceptionSize;
        else if (shape.tables && ModbusExceptionCode(*shape.tables, shape.function, bytes, count) != 0)
            wanted = ModbusExceptionSize;
    }
    return wanted < limit ? wanted : limit;
}
