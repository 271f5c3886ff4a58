#pragma once

#include <cstdint>

#include "modbus_frames.h"

// Modbus request and reply buffers; they keep the last exchange's bytes.
struct ModbusBuffers {
    std::uint8_t TxBuf[ModbusBufferSize] = {};
    std::uint8_t RxBuf[ModbusBufferSize] = {};
};
