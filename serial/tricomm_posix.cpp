// POSIX termios implementation of the serial link.
#include "tricomm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "com_devices.h"

namespace {

using Clock = std::chrono::steady_clock;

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

int MsLeft(Clock::time_point deadline)
{
    // Round up: poll() must not wake before the deadline and cut the wait short.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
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

}  // namespace

TRIComm::~TRIComm() { Close(); }

bool TRIComm::Open(int portNumber, int baud) { return OpenDevice(ComDevicePath(portNumber), baud); }

bool TRIComm::OpenDevice(const std::string& device, int baud)
{
    Close();
    lastDevice_ = device;
    lastOpenError_ = 0;
    speed_t speed;
    if (device.empty()) {
        lastOpenError_ = ENOENT;
        return false;
    }
    if (!BaudConstant(baud, speed)) {
        lastOpenError_ = EINVAL;
        return false;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastOpenError_ = errno;
        return false;
    }
    // Exclusive: the lock refuses a second open in this or another process;
    // TIOCEXCL also keeps out programs that do not lock (pseudo-terminals and
    // some drivers refuse it, which is harmless).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastOpenError_ = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    ioctl(fd, TIOCEXCL);
    if (!ApplyLineSettings(fd, speed)) {
        lastOpenError_ = errno ? errno : EINVAL;
        ::close(fd);
        return false;
    }
    PortHandle = fd;
    // DTR low, RTS high for as long as the port is open. A pseudo-terminal
    // refuses the modem lines; that must not fail the open.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &dtr);
    ioctl(fd, TIOCMBIS, &rts);
    // Purge both directions: nothing from an earlier session is taken as a reply.
    tcflush(fd, TCIOFLUSH);
    return true;
}

void TRIComm::Close()
{
    if (PortHandle < 0)
        return;
    // Give up exclusive mode first: a real port drops it at its last close,
    // but a pty whose other side keeps the slave open (the card simulator)
    // would refuse the next open to anyone but root.
    ioctl(PortHandle, TIOCNXCL);
    ::close(PortHandle);
    // Forget the descriptor: its number may be reused by the next open() anywhere.
    PortHandle = -1;
}

void TRIComm::Write(const std::uint8_t* bytes, int count)
{
    if (PortHandle < 0 || count <= 0)
        return;
    trace(Direction::Sent, bytes, count);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteMsPerByte * count);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(PortHandle, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return;
        pollfd pfd{PortHandle, POLLOUT, 0};
        const int left = MsLeft(deadline);
        if (left == 0 || ::poll(&pfd, 1, left) <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
    }
}

bool TRIComm::Read(std::uint8_t* dest, int& count)
{
    if (!readRaw(dest, count))
        return false;
    trace(Direction::Received, dest, count);
    return true;
}

bool TRIComm::readRaw(std::uint8_t* dest, int& count)
{
    if (PortHandle < 0 || count <= 0)
        return false;
    const int wanted = count < StagingSize ? count : StagingSize;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ReadMsPerByte * wanted);
    int got = 0;
    while (got < wanted) {
        pollfd pfd{PortHandle, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;  // deadline, or poll itself failed
        if (!(pfd.revents & POLLIN))
            break;  // hang-up or error without data: the line is gone
        const ssize_t n = ::read(PortHandle, staging_ + got, static_cast<size_t>(wanted - got));
        if (n > 0) {
            got += static_cast<int>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break;  // EIO (adapter unplugged) or end of file
    }
    if (got == 0)
        return false;
    std::memcpy(dest, staging_, static_cast<size_t>(got));
    count = got;
    return true;
}

void TRIComm::Drain()
{
    if (PortHandle < 0)
        return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(DrainLimitMs);
    // Single-byte reads, each waiting at most 10 ms; the bytes are traced in
    // runs rather than one line each.
    std::uint8_t scratch[64];
    int held = 0;
    for (int drained = 0; drained < DrainLimitBytes && Clock::now() < deadline; ++drained) {
        int one = 1;
        if (!readRaw(scratch + held, one))
            break;
        if (++held == static_cast<int>(sizeof scratch)) {
            trace(Direction::Drained, scratch, held);
            held = 0;
        }
    }
    if (held > 0)
        trace(Direction::Drained, scratch, held);
}

void TRIComm::ClearDTR()
{
    if (PortHandle < 0)
        return;
    int dtr = TIOCM_DTR;
    ioctl(PortHandle, TIOCMBIC, &dtr);
}

void TRIComm::trace(Direction direction, const std::uint8_t* bytes, int count) const
{
    if (trace_)
        trace_(direction, bytes, count);
}
