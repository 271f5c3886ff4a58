#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tricomm.h"

// One line of --trace: "12:34:56.789 TX 7E 30 30 50 ..." (TX sent, RX
// received, DRAIN discarded before a request), local time.
std::string TraceLine(std::chrono::system_clock::time_point when, TRIComm::Direction direction,
                      const std::uint8_t* bytes, int count);
