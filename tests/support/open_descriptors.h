#pragma once

#include <dirent.h>

// Entries of /proc/self/fd: a leaked descriptor shows as one more.
inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}
