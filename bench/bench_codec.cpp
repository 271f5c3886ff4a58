// The codec's cost next to the exchanges' fixed sleeps (300-800 ms): the CRC
// by table against the bit-by-bit loop it replaces, and building and checking
// the frames an exchange handles.
#include <benchmark/benchmark.h>

#include <cstring>

#include "card_record.h"
#include "modbus_frames.h"
#include "text_frames.h"

namespace {

std::uint16_t BitwiseCrc(const std::uint8_t* bytes, int count)
{
    unsigned crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

struct Frame {
    CRC16 tables;
    std::uint8_t tx[ModbusBufferSize] = {};
    Frame()
    {
        LoadCrcTables(tables);
        CardRecord record;
        BuildModbusWriteRequest(tables, ReadSettingsForWrite(record, 3, 30), tx);
    }
};

void CrcByTable(benchmark::State& state)
{
    Frame frame;
    for (auto _ : state)
        benchmark::DoNotOptimize(ModbusCrc(frame.tables, frame.tx, 31));
    state.SetBytesProcessed(state.iterations() * 31);
}
BENCHMARK(CrcByTable);

void CrcBitwise(benchmark::State& state)
{
    Frame frame;
    for (auto _ : state)
        benchmark::DoNotOptimize(BitwiseCrc(frame.tx, 31));
    state.SetBytesProcessed(state.iterations() * 31);
}
BENCHMARK(CrcBitwise);

void ModbusReadReplyCheckAndDecode(benchmark::State& state)
{
    Frame frame;
    std::uint8_t rx[ModbusBufferSize] = {};
    const std::uint8_t head[3] = {0x01, 0x03, 0x18};
    std::memcpy(rx, head, 3);
    std::memcpy(rx + 3, frame.tx + 7, 24);
    PutModbusCrc(frame.tables, rx, 27);
    for (auto _ : state) {
        CardRecord record;
        ReceivedSettings received;
        benchmark::DoNotOptimize(CheckModbusReadReply(frame.tables, rx, ModbusReadReplySize, received));
        benchmark::DoNotOptimize(WriteReceivedSettings(record, received));
    }
}
BENCHMARK(ModbusReadReplyCheckAndDecode);

void TextSetAllFrame(benchmark::State& state)
{
    CardRecord record;
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildUpdateTextFrame(ReadSettingsForWrite(record, 3, 30)));
}
BENCHMARK(TextSetAllFrame);

}  // namespace
