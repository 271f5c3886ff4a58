#pragma once

// A terminal of this machine's own, for the tests of what the programs leave
// alone: a pseudo-terminal whose test holds the master, and, when `session`
// is asked, the controlling terminal of a child's session of its own (as a
// login's or a shell window's is).

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pty_master.h"

class OwnTerminal {
public:
    explicit OwnTerminal(bool session)
    {
        master_ = OpenPtyMaster(slave_);
        if (master_ < 0 || !session)
            return;
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            setsid();
            const int fd = ::open(slave_.c_str(), O_RDWR);  // a session leader's first terminal
            ioctl(fd, TIOCSCTTY, 0);
            char byte = 'r';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(hold[0], &byte, 1);  // until the test lets go
            _exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
    }
    ~OwnTerminal()
    {
        if (hold_ >= 0)
            ::close(hold_);
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
        if (master_ >= 0)
            ::close(master_);
    }
    OwnTerminal(const OwnTerminal&) = delete;
    OwnTerminal& operator=(const OwnTerminal&) = delete;

    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    // What reached the terminal from its port side, waiting a little for it.
    std::string received() const
    {
        std::string bytes;
        pollfd pfd{master_, POLLIN, 0};
        while (::poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN)) {
            char chunk[256];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    int master_ = -1;
    int hold_ = -1;
    pid_t child_ = -1;
    std::string slave_;
};
