#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "scratch.h"

// Entries of /proc/self/fd: a leaked descriptor shows as one more. The
// scratch watcher's pipe, opened once on first use, is not counted.
inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            count += std::atoi(entry->d_name) != scratch::watcherDescriptor || scratch::watcherDescriptor < 0;
        closedir(dir);
    }
    return count;
}

// This process's descriptor of `path`, or -1: lets a test look at what the
// link holds without reaching into it. A device removed while still held
// (a pty whose master closed, an unplugged adapter) reads back with
// " (deleted)" after its name; that descriptor still counts.
inline int DescriptorOf(const std::string& path)
{
    const std::string removed = path + " (deleted)";
    int found = -1;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string held = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
            if (held == path || held == removed)
                found = std::atoi(entry->d_name);
        }
        closedir(dir);
    }
    return found;
}
