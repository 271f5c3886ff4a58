#pragma once

// The COM ports that scripts/test-windows.sh maps (in Wine's registry) to
// Linux card simulators on pseudo-terminals. Keep the two in step.
namespace TestPort {
constexpr int Card = 1;        // factory settings; no test writes to it
constexpr int Writable = 2;    // for update round trips
constexpr int TextOnly = 3;    // answers only the text protocol
constexpr int ModbusOnly = 4;  // answers only Modbus RTU
constexpr int Silent = 5;      // answers nothing
constexpr int Missing = 6;     // mapped to a path where no device is
constexpr int HangsUp = 7;     // hangs up on the first request (one test only)
constexpr int CliWritable = 8; // the command-line tool's update round trip
constexpr int AboveTwelve = 15; // factory settings, on a number past the first twelve
}  // namespace TestPort
