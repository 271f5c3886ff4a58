#pragma once
// What the simulator's files share: the two line rates and the text
// acknowledgement (also the surplus a long reply carries).

constexpr int TextBaud = 2400;
constexpr int ModbusBaud = 9600;

// Set acknowledgement: "D" at byte 3, "1" at bytes 6 and 7 (a length field of
// 001 and one data byte "1"); the refusal carries "E" and "0" instead.
inline const char* const SetAck = "~00D0011";
inline const char* const SetRefusal = "~00E0010";
