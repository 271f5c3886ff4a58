#pragma once

#include <cstdint>
#include <string>

#include "card_settings.h"
#include "crc16.h"

// Modbus RTU frames for the card's register block 0x0309..0x0314 (station 1,
// 9600 baud). Pure functions over caller buffers so the window's TxBuf and
// RxBuf keep the last exchange's bytes.

// The line rate of the Modbus RTU side.
constexpr int ModbusRtuBaud = 9600;

constexpr int ModbusBufferSize = 64;
constexpr int ModbusReadRequestSize = 8;
constexpr int ModbusReadReplySize = 29;
constexpr int ModbusWriteRequestSize = 33;
constexpr int ModbusWriteAckSize = 8;
constexpr int PollModbusSleepMs = 300;
constexpr int UpdateModbusSleepMs = 500;
constexpr std::uint8_t ModbusStation = 0x01;
constexpr std::uint8_t ModbusReadFunction = 0x03;   // read holding registers
constexpr std::uint8_t ModbusWriteFunction = 0x10;  // write multiple registers
constexpr std::uint16_t FirstRegister = 0x0309;
constexpr int RegisterCount = 12;

// Appends the CRC (low byte first) behind `count` bytes; returns the CRC.
std::uint16_t PutModbusCrc(const CRC16& tables, std::uint8_t* frame, int count);

// Fill tx (already zeroed) and return the frame length.
int BuildModbusReadRequest(const CRC16& tables, std::uint8_t* tx);
int BuildModbusWriteRequest(const CRC16& tables, const OutgoingSettings& settings, std::uint8_t* tx);

// The twelve registers as the write request carries them (high byte first).
void EncodeRegisterBlock(const OutgoingSettings& settings, std::uint8_t* registers24);
ReceivedSettings DecodeRegisterBlock(const std::uint8_t* registers24);

// rx holds at least ModbusReadReplySize bytes, zero beyond `received`.
// Station and CRC are tested; function code and byte count are not. A reply
// decodes only when every byte through its CRC arrived, and one that begins
// with an exception reply is that exception, whatever follows it.
int CheckModbusReadReply(const CRC16& tables, const std::uint8_t* rx, int received, ReceivedSettings& out);
// The card acknowledges with bytes 0..5 of the write request and their CRC,
// 8 bytes: anything else is a refusal. An adapter that echoes what it sends
// gives back the request itself, whose byte 6 and 7 are no such CRC.
int CheckModbusWriteAck(const CRC16& tables, const std::uint8_t* tx, const std::uint8_t* rx, int received);

// A Modbus exception reply to `function`: our station, function | 0x80, the
// exception code and a good CRC, five bytes. The read checks above take it for
// a bad reply, as the window shows it; this says what the card meant. Returns
// the exception code, or 0 when the bytes are no such reply.
constexpr int ModbusExceptionSize = 5;
std::uint8_t ModbusExceptionCode(const CRC16& tables, std::uint8_t function, const std::uint8_t* rx, int received);

// "illegal data address" for 02, and the rest of the standard's names;
// "unknown exception" for a code it does not define.
const char* ModbusExceptionName(std::uint8_t code);
// "the card answered Modbus exception 02: illegal data address"
std::string ModbusExceptionText(std::uint8_t code);
