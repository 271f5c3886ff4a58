#pragma once

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// Waits at most `ms` for input on any pseudo-terminal this process holds
// (the link's port to a simulated card, and the card's own hold on it): a
// stand-in for an exchange's fixed sleep that ends once the reply begins.
// The card is a thread of this process; on a loaded machine it may get the
// CPU later than a sleep cut to a few ms plus the read's deadline, but it is
// never given longer than the exchange's own sleep would give a real card.
// A card that stays silent is waited on for the whole sleep.
// For a test's one thread only: poll() holds each descriptor it watches, so a
// port that another thread closes meanwhile stays open, its lock held, until
// the wait ends, and that thread's reopen finds it busy.
inline void SleepUntilInput(int ms)
{
    std::vector<pollfd> watched;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("/dev/pts/", 0) == 0)
                watched.push_back({std::atoi(entry->d_name), POLLIN, 0});
        }
        closedir(dir);
    }
    // A pty whose other end is gone reports a hang-up at once: it stops
    // being watched rather than cutting the wait short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return;
        if (watched.empty()) {
            usleep(static_cast<useconds_t>(left) * 1000);
            return;
        }
        if (poll(watched.data(), watched.size(), static_cast<int>(left)) <= 0)
            continue;  // the deadline, or a signal
        std::vector<pollfd> still;
        for (const pollfd& p : watched) {
            if (p.revents & POLLIN)
                return;
            if (!p.revents)
                still.push_back({p.fd, POLLIN, 0});
        }
        watched = still;
    }
}
