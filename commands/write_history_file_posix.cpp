/*
 * Reads and replaces a per-user file on POSIX so that no reader finds it half written. A caller
 * gets the folder, locks a file beside the target, reads, replaces while still holding the lock,
 * then unlocks; the reading and replacing code does not check that the lock is held. Only the
 * descriptor inside the opaque handle carries state between calls. Locking, reading and replacing
 * return an empty string on success and the reason otherwise.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "environment.h"
#include "write_history_file.h"

namespace history_files {

std::string StateFolder(std::string& problem)
{
    std::string base = EnvironmentValue("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is not a state folder: ignored, as XDG says.
    if (base.empty() || base[0] != '/') {
        const std::string home = EnvironmentValue("HOME");
        if (home.empty()) {
            problem = "neither XDG_STATE_HOME nor HOME is set";
            return "";
        }
        base = home + "/.local/state";
    }
    return base + "/relaycard";
}

std::string Lock(const std::string& path, void*& handle)
{
    // The lock has its own file because the rename in ReplaceWhole puts a new file at `path`; a
    // lock on the old one would no longer keep newcomers out.
    const std::string lock = path + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return lock + ": " + std::strerror(errno);
    // Each open has a lock of its own, so threads of one program wait for
    // each other as two programs do.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // Kept before close, which may change errno.
            const int error = errno;
            ::close(fd);
            return lock + ": " + std::strerror(error);
        }
    }
    // Shifted by one so that descriptor 0 is not a null handle: 0 travels as 1, and null comes
    // back as -1, which Unlock skips.
    handle = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1);
    return "";
}

void Unlock(void* handle)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
    if (fd >= 0)
        ::close(fd);  // lets go of the lock
}

std::string ReadWhole(const std::string& path, std::string& text, bool& missing)
{
    // O_NONBLOCK keeps the open from hanging if a FIFO has this name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        return missing ? "" : std::strerror(errno);
    }
    missing = false;
    text.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return std::strerror(error);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return "";
}

std::string ReplaceWhole(const std::string& path, const std::string& text)
{
    // Threads of one process share this name, so the caller must hold the lock.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return temporary + ": " + std::strerror(errno);
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        // A write may take only part: after 5000 of 8000 bytes, the next starts at 5000 with 3000
        // left.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Flushed before the rename, or a crash could leave the new name on unwritten data.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return std::string("not written, the old history is whole: ") + std::strerror(error);
    }
    return "";
}

}  // namespace history_files
