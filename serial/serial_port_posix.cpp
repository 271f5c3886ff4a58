// The serial port on POSIX: termios for the line, poll() for the waits.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "link_port.h"
#include "transports.h"
#include "deadline.h"

namespace {

bool BaudConstant(int baud, speed_t& out)
{
    static const struct { int baud; speed_t constant; } rates[] = {
        {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
        {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
    };
    for (const auto& rate : rates) {
        if (rate.baud == baud) {
            out = rate.constant;
            return true;
        }
    }
    return false;
}

// Errors that mean the device itself is gone, not just busy for a moment.
bool DeviceGone(int error) { return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE; }

OpenFailure FailureOf(int error)
{
    OpenFailureKind kind = OpenFailureKind::Other;
    switch (error) {
    case EACCES:
    case EPERM:
        kind = OpenFailureKind::Permission;
        break;
    case EBUSY:
    case EWOULDBLOCK:
        kind = OpenFailureKind::Busy;
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        kind = OpenFailureKind::Missing;
        break;
    case ENOTTY:
    case EINVAL:
        kind = OpenFailureKind::Settings;
        break;
    }
    return {kind, std::strerror(error)};
}

// Raw 8N1 at the given rate, no flow control, reads never block in the driver
// (poll() does the waiting).
bool ApplyLineSettings(int fd, speed_t speed)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The lines as the driver reports them. A pseudo-terminal has none and
// refuses (ENOTTY); that is its answer, not a failed open.
ModemLines ReadModemLines(int fd)
{
    ModemLines lines;
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
        return lines;
    lines.reported = true;
    lines.dtr = bits & TIOCM_DTR;
    lines.rts = bits & TIOCM_RTS;
    lines.cts = bits & TIOCM_CTS;
    lines.dsr = bits & TIOCM_DSR;
    lines.dcd = bits & TIOCM_CAR;
    lines.ri = bits & TIOCM_RNG;
    return lines;
}

class PosixSerialPort final : public LinkPort {
public:
    PosixSerialPort(int fd, ModemLines linesAtOpen, const termios& settingsBefore)
        : fd_(fd), linesAtOpen_(linesAtOpen), settingsBefore_(settingsBefore)
    {
    }

    ~PosixSerialPort() override
    {
        // Give up exclusive mode first: a real port drops it at its last
        // close, but a pty whose other side keeps the slave open (the card
        // simulator) would refuse the next open to anyone but root.
        ioctl(fd_, TIOCNXCL);
        // Drop output that a timed-out write left queued: otherwise close()
        // waits for the driver's closing time (30 s by default) to send it.
        tcflush(fd_, TCOFLUSH);
        // The line as it was found: a terminal named as the port (a console,
        // a shell's) is left usable, not at 2400 baud raw.
        tcsetattr(fd_, TCSANOW, &settingsBefore_);
        ::close(fd_);
    }

    PortIo read(std::uint8_t* dest, int wanted, int timeoutMs, int& got) override
    {
        const auto deadline = DeadlineIn(timeoutMs);
        got = 0;
        while (got < wanted) {
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return PortIo::Ok;  // the deadline: what came is the answer
            if (ready < 0 || !(pfd.revents & POLLIN))
                return PortIo::Gone;  // hang-up or error without data
            const ssize_t n = ::read(fd_, dest + got, static_cast<size_t>(wanted - got));
            if (n > 0) {
                got += static_cast<int>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return PortIo::Gone;  // end of file, EIO (adapter unplugged), ENODEV
        }
        return PortIo::Ok;
    }

    PortIo write(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        const auto deadline = DeadlineIn(timeoutMs);
        int done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return DeviceGone(errno) ? PortIo::Gone : PortIo::Ok;
            pollfd pfd{fd_, POLLOUT, 0};
            const int ready = ::poll(&pfd, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return PortIo::Ok;  // short write: shows up as a missing reply
            if (ready < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return PortIo::Gone;
        }
        return waitTransmitted(deadline);
    }

    // poll() with no events asked still reports a hang-up (an unplugged
    // adapter, the other side of a pty closing); bytes that arrive stay queued.
    PortIo wait(int timeoutMs) override
    {
        const auto deadline = DeadlineIn(timeoutMs);
        for (;;) {
            pollfd pfd{fd_, 0, 0};
            const int ready = ::poll(&pfd, 1, MsLeft(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return PortIo::Ok;
            if (ready < 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return PortIo::Gone;
        }
    }

    void clearDtr() override
    {
        int dtr = TIOCM_DTR;
        ioctl(fd_, TIOCMBIC, &dtr);
    }

    ModemLines linesAtOpen() const override { return linesAtOpen_; }

private:
    // The driver holds what write() accepted; the card's reply time starts
    // when the bytes have left, so wait for the output queue to empty, then
    // for the UART's own FIFO and shift register where the driver can tell
    // (TIOCSERGETLSR: the 8250 family; 16 bytes are 67 ms at 2400 baud).
    // A USB adapter cannot tell what it has accepted but not yet sent, nor
    // can a pty; for them the queue is all there is. Polled rather than
    // tcdrain(), which has no time limit.
    PortIo waitTransmitted(Clock::time_point deadline)
    {
        for (;;) {
            int pending = 0;
            if (ioctl(fd_, TIOCOUTQ, &pending) != 0)
                return DeviceGone(errno) ? PortIo::Gone : PortIo::Ok;
            if (pending <= 0)
                break;
            if (Clock::now() >= deadline)
                return PortIo::Ok;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
#ifdef TIOCSERGETLSR
        for (;;) {
            unsigned lsr = 0;
            if (!lsrKnown_ || ioctl(fd_, TIOCSERGETLSR, &lsr) != 0) {
                lsrKnown_ = false;  // not a UART that says (ENOTTY, EINVAL, ENOIOCTLCMD)
                return PortIo::Ok;
            }
            if ((lsr & TIOCSER_TEMT) || Clock::now() >= deadline)
                return PortIo::Ok;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
#else
        return PortIo::Ok;
#endif
    }

    int fd_;
    ModemLines linesAtOpen_;
    termios settingsBefore_;
    bool lsrKnown_ = true;
};

// Asks the driver to hand received bytes on at once. A USB adapter holds
// them up to its latency timer (16 ms on an FTDI by default), longer than
// the drain's quiet window, so stale bytes could arrive after the line was
// taken to be quiet; with the flag the FTDI driver sets the timer to 1 ms.
// Drivers without the flag refuse it or ignore it, which is harmless.
void AskLowLatency([[maybe_unused]] int fd)
{
#ifdef __linux__
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags |= static_cast<int>(ASYNC_LOW_LATENCY);
    ioctl(fd, TIOCSSERIAL, &serial);
#endif
}

}  // namespace

std::unique_ptr<LinkPort> OpenSerialPort(const std::string& device, int baud, OpenFailure& failure)
{
    speed_t speed;
    if (!BaudConstant(baud, speed)) {
        failure = {OpenFailureKind::Settings, "unsupported rate " + std::to_string(baud)};
        return nullptr;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = FailureOf(errno);
        return nullptr;
    }
    // Exclusive: the lock refuses a second open in this or another process.
    // Taken before anything else, so a port that another program holds never
    // sees its lines touched.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = FailureOf(errno == EWOULDBLOCK ? EBUSY : errno);
        ::close(fd);
        return nullptr;
    }
    // DTR low, RTS high as soon as the port is ours, for as long as it is
    // open. A pseudo-terminal refuses the modem lines; that must not fail the open.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &dtr);
    ioctl(fd, TIOCMBIS, &rts);
    // TIOCEXCL also keeps out programs that do not lock (pseudo-terminals and
    // some drivers refuse it, which is harmless).
    ioctl(fd, TIOCEXCL);
    termios settingsBefore{};
    if (tcgetattr(fd, &settingsBefore) != 0) {
        failure = FailureOf(errno);
        failure.kind = failure.kind == OpenFailureKind::Other ? OpenFailureKind::Settings : failure.kind;
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }
    if (!ApplyLineSettings(fd, speed)) {
        tcsetattr(fd, TCSANOW, &settingsBefore);
        failure = FailureOf(errno ? errno : EINVAL);
        failure.kind = failure.kind == OpenFailureKind::Other ? OpenFailureKind::Settings : failure.kind;
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }
    AskLowLatency(fd);
    // Purge both directions: nothing from an earlier session is taken as a reply.
    tcflush(fd, TCIOFLUSH);
    // Read back, after the line settings, what the device made of DTR and RTS.
    return std::make_unique<PosixSerialPort>(fd, ReadModemLines(fd), settingsBefore);
}

std::string DefaultComDevice(int portNumber)
{
    // Four of each family; COM13 and above have no device of their own.
    static const char* const families[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
    const int index = portNumber - 1;
    if (index < 0 || index / 4 >= static_cast<int>(std::size(families)))
        return {};
    return families[index / 4] + std::to_string(index % 4);
}

std::string PermissionAdvice(const std::string& device)
{
    // Serial devices are the 'dialout' group's on Debian, but 'uucp' on some
    // systems, 'tty' for a pseudo-terminal: name the device's own.
    struct stat info {};
    if (device.empty() || ::stat(device.c_str(), &info) != 0)
        return "add your user to the 'dialout' group (then log in again)";
    std::string group = std::to_string(info.st_gid);
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        group = found->gr_name;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return "its group '" + group + "' may not open it either (mode " + mode +
               "): ask an administrator for access";
    if (info.st_gid == 0)  // joining root's group is no advice to give
        return "it belongs to the group '" + group + "' (mode " + mode + "): ask an administrator for access";
    return "add your user to the '" + group + "' group (then log in again)";
}
