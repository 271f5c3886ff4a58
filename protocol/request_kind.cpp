#include "request_kind.h"

#include <cstring>

#include "modbus_frames.h"

RequestKind KindOfRequest(const std::uint8_t* frame, int count)
{
    if (count >= 10 && frame[0] == '~' && frame[3] == 'S') {
        const char* word = reinterpret_cast<const char*>(frame + 7);
        if (std::memcmp(word, "ALL", 3) == 0)
            return RequestKind::TextSetAll;
        if (std::memcmp(word, "DEF", 3) == 0)
            return RequestKind::TextDefaults;
        if (std::memcmp(word, "IST", 3) == 0)
            return RequestKind::TextInputSignalTime;
        if (std::memcmp(word, "SDT", 3) == 0)
            return RequestKind::TextShutdownDelay;
    }
    if (count >= 8 && frame[0] != '~' && frame[1] == ModbusWriteFunction)
        return RequestKind::ModbusWrite;
    return RequestKind::Other;
}

const char* RequestKindText(RequestKind kind)
{
    switch (kind) {
    case RequestKind::TextSetAll: return "the text write of all settings";
    case RequestKind::TextDefaults: return "the text request to restore the defaults";
    case RequestKind::TextInputSignalTime: return "the text write of the input signal time";
    case RequestKind::TextShutdownDelay: return "the text write of the shutdown delay";
    case RequestKind::ModbusWrite: return "the Modbus RTU write of all settings";
    case RequestKind::Other: break;
    }
    return nullptr;
}
