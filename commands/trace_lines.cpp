/*
 * Formats instants, bytes and modem line states as text for the trace, the log and the write
 * history. The stamps and dates take their calendar fields from LocalTime, so they follow the time
 * zone of the machine. TraceLine and OpenTraceLine put TraceStamp in front of their own text, and
 * OpenTraceLine adds ModemLinesText for a real open. Nothing here keeps state or writes output;
 * the caller gets a string.
 */
#include "trace_lines.h"

#include <cstdio>
#include <ctime>

#include "bytes.h"

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order. Both fill the caller's own
    // struct, where plain localtime would hand out a shared static one.
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

}  // namespace

std::string TraceStamp(std::chrono::system_clock::time_point when)
{
    // The remainder keeps only the part within the second: 1500250 ms since the epoch gives 250.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    const std::tm local = LocalTime(when);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return stamp;
}

std::string LocalDate(std::chrono::system_clock::time_point when)
{
    const std::tm local = LocalTime(when);
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return date;
}

std::string LocalDateTime(std::chrono::system_clock::time_point when)
{
    const std::tm local = LocalTime(when);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return stamp;
}

std::string TraceLine(std::chrono::system_clock::time_point when, TRIComm::Direction direction,
                      const std::uint8_t* bytes, int count)
{
    const char* tag = direction == TRIComm::Direction::Sent       ? "TX"
                      : direction == TRIComm::Direction::Received ? "RX"
                                                                  : "DRAIN";
    return TraceStamp(when) + " " + tag + " " + HexString(bytes, static_cast<std::size_t>(count));
}

std::string ModemLinesText(const ModemLines& lines)
{
    if (!lines.reported)
        return "modem lines not reported by the device";
    std::string text;
    // The first element spells out std::pair, which gives the bare braces after it their type.
    for (auto [name, high] : {std::pair{"DTR", lines.dtr}, {"RTS", lines.rts}, {"CTS", lines.cts},
                              {"DSR", lines.dsr}, {"DCD", lines.dcd}, {"RI", lines.ri}}) {
        text += text.empty() ? "" : " ";
        text += std::string(name) + (high ? " high" : " low");
    }
    return text;
}

std::string OpenTraceLine(std::chrono::system_clock::time_point when, const std::string& device, int baud,
                          const ModemLines& lines, TRIComm::OpenKind kind, const std::string& security)
{
    // A changed rate returns early, so `lines` and `security` do not show up in its line.
    if (kind == TRIComm::OpenKind::RateChanged)
        return TraceStamp(when) + " RATE " + device + " " + std::to_string(baud) + " baud, on the open session";
    return TraceStamp(when) + " OPEN " + device + " " + std::to_string(baud) + " baud, " + ModemLinesText(lines) +
           (security.empty() ? "" : ", " + security);
}
