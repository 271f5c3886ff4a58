/*
 * Counts the setting-changing requests by kind and, on SIGINT or SIGTERM, reports those counts on
 * stderr and ends the process. NoteRequestSent raises the counts in `sent`, and OnInterrupt reads
 * them. The handler can cut in at any point of the program, so it builds its line in a stack
 * buffer and stays away from streams.
 */
#include "interrupt_report.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "request_kind.h"

#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#define WriteToStderr(text, size) _write(2, text, static_cast<unsigned>(size))
#else
#include <unistd.h>
#define WriteToStderr(text, size) ::write(2, text, size)
#endif

namespace {

// Slot i here is slot i of `sent`. A kind left out of this list is not counted, and an interrupt
// after it would report that no write had been sent.
constexpr RequestKind Writes[] = {RequestKind::TextSetAll, RequestKind::TextDefaults,
                                  RequestKind::TextInputSignalTime, RequestKind::TextShutdownDelay,
                                  RequestKind::ModbusWrite};
constexpr int WriteKinds = sizeof Writes / sizeof Writes[0];

// Lock-free, so the handler may read them whatever thread it interrupted.
std::atomic<long> sent[WriteKinds];
static_assert(std::atomic<long>::is_always_lock_free, "the signal handler reads the counts");

// Appends to a fixed buffer with nothing that allocates or locks.
struct Line {
    char text[1024];
    std::size_t size = 0;
    void add(const char* more)
    {
        const std::size_t length = std::strlen(more);
        // What does not fit in the buffer is cut off. No terminator is stored, so `size` must go
        // with the text when it is written.
        const std::size_t room = sizeof text - size;
        const std::size_t taken = length < room ? length : room;
        std::memcpy(text + size, more, taken);
        size += taken;
    }
    void add(long number)
    {
        char digits[24];
        int at = sizeof digits;
        // Digits are filled in from the end: 42 puts '2' at index 22 and '4' at 21, then adds the
        // text from 21.
        digits[--at] = '\0';
        do {
            digits[--at] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0 && at > 0);
        add(digits + at);
    }
};

extern "C" void OnInterrupt(int signal)
{
    Line line;
    line.add("\nrelaycard-cli: interrupted by ");
    line.add(signal == SIGINT ? "SIGINT" : "SIGTERM");
    bool any = false;
    for (int i = 0; i < WriteKinds; ++i) {
        const long count = sent[i].load();
        if (count == 0)
            continue;
        line.add(any ? ", " : "; sent before it: ");
        line.add(RequestKindText(Writes[i]));
        if (count > 1) {
            line.add(" (");
            line.add(count);
            line.add(" times)");
        }
        any = true;
    }
    line.add(any ? "; the card may have taken it without its acknowledgement being read: check the card with "
                   "poll\n"
                 : "; no write had been sent to a card, so its settings are as they were\n");
    const auto written = WriteToStderr(line.text, line.size);
    (void)written;
    // Skips destructors, exit handlers and stream flushing, which could wait on a lock the
    // interrupted code holds. SIGINT is 2, so the status is 130.
    _exit(InterruptStatusBase + signal);
}

}  // namespace

void InstallInterruptReport()
{
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

void NoteRequestSent(const std::uint8_t* frame, int count)
{
    const RequestKind kind = KindOfRequest(frame, count);
    for (int i = 0; i < WriteKinds; ++i)
        if (Writes[i] == kind)
            ++sent[i];
}
