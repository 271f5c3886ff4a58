/*
 * Opens and unlocks a pseudo-terminal master and hands back its descriptor with the slave's path.
 */
#include "pty_master.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int OpenPtyMaster(std::string& slavePath, int flags)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
    if (master < 0)
        return -1;
    const char* name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master))) {
        // close() may overwrite errno, so the first failure's value is kept for the caller.
        const int error = errno;
        ::close(master);
        errno = error;
        return -1;
    }
    slavePath = name;
    return master;
}
