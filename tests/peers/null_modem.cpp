#include "null_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "pty_master.h"

std::string NullModem::start()
{
    stop();
    for (End& end : ends_) {
        end.master = OpenPtyMaster(end.path);
        if (end.master < 0)
            return std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        fcntl(end.master, F_SETFL, fcntl(end.master, F_GETFL) | O_NONBLOCK);
        end.held = ::open(end.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (end.held < 0)
            return end.path + ": " + std::strerror(errno);
        // Raw until a program sets its own line: a fresh pty echoes, and the
        // echo would go back across the cable.
        termios tio{};
        if (tcgetattr(end.held, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(end.held, TCSANOW, &tio);
        }
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return {};
}

void NullModem::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    for (End& end : ends_) {
        if (end.master >= 0)
            ::close(end.master);
        if (end.held >= 0)
            ::close(end.held);
        end.master = end.held = -1;
    }
}

void NullModem::releaseToolEnd() const { ioctl(ends_[0].held, TIOCNXCL); }

// The master and the slave share one termios on Linux: the descriptors we
// hold show the rate each program set.
bool NullModem::sameRate() const
{
    termios a{}, b{};
    return tcgetattr(ends_[0].held, &a) == 0 && tcgetattr(ends_[1].held, &b) == 0 &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

void NullModem::run()
{
    std::uint8_t chunk[256];
    while (!stopping_) {
        pollfd fds[2] = {{ends_[0].master, POLLIN, 0}, {ends_[1].master, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 20);  // a short wait: stop() is noticed soon
        if (ready < 0 && errno != EINTR)
            return;
        for (int from = 0; from < 2 && ready > 0; ++from) {
            if (!(fds[from].revents & POLLIN))
                continue;
            const ssize_t n = ::read(ends_[from].master, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            if (!sameRate()) {
                dropped_ += static_cast<std::size_t>(n);
                continue;
            }
            // A full queue on the other side waits for its reader.
            for (ssize_t done = 0; done < n && !stopping_;) {
                const ssize_t m = ::write(ends_[1 - from].master, chunk + done, static_cast<std::size_t>(n - done));
                if (m > 0)
                    done += m;
                else if (m < 0 && errno == EAGAIN)
                    usleep(1000);
                else if (m < 0 && errno != EINTR)
                    break;
            }
        }
    }
}
