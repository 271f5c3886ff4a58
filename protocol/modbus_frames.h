#pragma once

#include <cstdint>

#include "card_settings.h"
#include "crc16.h"

// Modbus RTU frames for the card's register block 0x0309..0x0314 (station 1,
// 9600 baud). Pure functions over caller buffers so the window's TxBuf and
// RxBuf keep the last exchange's bytes.

constexpr int ModbusBufferSize = 64;
constexpr int ModbusReadRequestSize = 8;
constexpr int ModbusReadReplySize = 29;
constexpr int ModbusWriteRequestSize = 33;
constexpr int ModbusWriteAckSize = 8;
constexpr int PollModbusSleepMs = 300;
constexpr int UpdateModbusSleepMs = 500;
constexpr std::uint8_t ModbusStation = 0x01;
constexpr std::uint16_t FirstRegister = 0x0309;
constexpr int RegisterCount = 12;

// Appends the CRC (low byte first) behind `count` bytes; returns the CRC.
std::uint16_t PutModbusCrc(const CRC16& tables, std::uint8_t* frame, int count);

// Fill tx (already zeroed) and return the frame length.
int BuildModbusReadRequest(const CRC16& tables, std::uint8_t* tx, std::uint16_t* crc = nullptr);
int BuildModbusWriteRequest(const CRC16& tables, const OutgoingSettings& settings, std::uint8_t* tx,
                            std::uint16_t* crc = nullptr);

// The twelve registers as the write request carries them (high byte first).
void EncodeRegisterBlock(const OutgoingSettings& settings, std::uint8_t* registers24);
ReceivedSettings DecodeRegisterBlock(const std::uint8_t* registers24);

// rx holds at least ModbusReadReplySize bytes, zero beyond `received`.
// Station and CRC are tested; function code and byte count are not. A reply
// decodes only when every byte through its CRC arrived.
int CheckModbusReadReply(const CRC16& tables, const std::uint8_t* rx, int received,
                         ReceivedSettings& out, std::uint16_t* crc = nullptr);
// The card echoes bytes 0..5 of the write request; its CRC is not tested.
int CheckModbusWriteAck(const std::uint8_t* tx, const std::uint8_t* rx, int received);
