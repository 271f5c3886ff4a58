#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tricomm.h"

// "12:34:56.789", local time: how every line of --trace begins.
std::string TraceStamp(std::chrono::system_clock::time_point when);
// "2026-12-18", local time: the day a line of the window's log belongs to.
std::string LocalDate(std::chrono::system_clock::time_point when);
// "2026-12-18 14:02:33", local time: when a write was made, in its history.
std::string LocalDateTime(std::chrono::system_clock::time_point when);

// One line of --trace: "12:34:56.789 TX 7E 30 30 50 ..." (TX sent, RX
// received, DRAIN discarded before a request), local time.
std::string TraceLine(std::chrono::system_clock::time_point when, TRIComm::Direction direction,
                      const std::uint8_t* bytes, int count);

// The modem lines read back after an open: "DTR low RTS high CTS low DSR low
// DCD low RI low", or that the device does not report them (a pty).
std::string ModemLinesText(const ModemLines& lines);

// One line of --trace for each open: "12:34:56.789 OPEN /dev/ttyUSB0 2400
// baud, DTR low RTS high ...", so a field engineer sees what the lines did;
// a rate set on the open connection instead of a reopen: "12:34:57.012 RATE
// rfc2217://host:4001 9600 baud, on the open session". A TLS port's open
// ends with its session: ", TLSv1.3 TLS_AES_256_GCM_SHA384".
std::string OpenTraceLine(std::chrono::system_clock::time_point when, const std::string& device, int baud,
                          const ModemLines& lines, TRIComm::OpenKind kind = TRIComm::OpenKind::Opened,
                          const std::string& security = {});
