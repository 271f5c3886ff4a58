#include "trace_lines.h"

#include <cstdio>
#include <ctime>

#include "bytes.h"

std::string TraceLine(std::chrono::system_clock::time_point when, TRIComm::Direction direction,
                      const std::uint8_t* bytes, int count)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    const char* tag = direction == TRIComm::Direction::Sent       ? "TX"
                      : direction == TRIComm::Direction::Received ? "RX"
                                                                  : "DRAIN";
    return std::string(stamp) + " " + tag + " " + HexString(bytes, static_cast<std::size_t>(count));
}
