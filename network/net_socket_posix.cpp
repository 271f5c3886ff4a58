// TCP to a device server on POSIX sockets: non-blocking, poll() for the waits.
#include "net_socket.h"
#include "deadline.h"
#include "transports.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// ETIMEDOUT comes from the stack or from FinishConnect when its own deadline passes; both read as
// no answer.
OpenFailure ConnectFailure(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return {OpenFailureKind::Refused, "connection refused: nothing listens there (is the device server up, and is this its port?)"};
    case ETIMEDOUT:
        return {OpenFailureKind::NoAnswer, "no answer to the connection request"};
    default:
        return {OpenFailureKind::NoAnswer, std::strerror(error)};
    }
}

// Waits for the connection's outcome until the deadline: 0 when connected,
// else the error.
int FinishConnect(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        // The time left is worked out afresh on each pass, so signals that interrupt the poll do
        // not lengthen the wait.
        const int ready = ::poll(&pfd, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return ETIMEDOUT;
        if (ready < 0)
            return errno;
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected, or
        // an error such as ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        return error;
    }
}

}  // namespace

std::unique_ptr<NetSocket> NetSocket::Connect(const std::string& host, const std::string& port,
                                              int timeoutMs, OpenFailure& failure)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be digits; a service name makes the lookup fail and is reported as
    // HostNotFound.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        // EAI_SYSTEM only says that the reason is in errno, so the text is taken from there.
        failure = {OpenFailureKind::HostNotFound,
                   status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status)};
        return nullptr;
    }
    // Each address has the whole bound to itself: a name that resolves to an
    // address that stalls (an IPv6 route that drops packets) still reaches the
    // next one.
    failure = {OpenFailureKind::NoAnswer, "no address to connect to"};
    int fd = -1;
    // fd doubles as the loop's state: a failed attempt puts it back to -1 and the next address is
    // tried, a connected one ends the loop. With two silent addresses and a timeoutMs of 3000, the
    // call can take about 6 seconds.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        const auto deadline = DeadlineIn(timeoutMs);
        // Non-blocking from the start: connect returns at once so that FinishConnect can bound the
        // wait, and receive and send rely on EAGAIN to reach their polls.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failure = ConnectFailure(errno);
            continue;
        }
        int error = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // A connect interrupted by a signal carries on in the background, so it is waited for like
        // one in progress, not called again.
        if (error == EINPROGRESS || error == EINTR)
            error = FinishConnect(fd, deadline);
        if (error != 0) {
            failure = ConnectFailure(error);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return nullptr;
    // Requests are a few bytes each and wait for their reply: send them at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Clears the failure set before the loop or left by an earlier address.
    failure = {};
    // From here the NetSocket owns the descriptor, and its destructor closes it.
    return std::unique_ptr<NetSocket>(new NetSocket(fd));
}

NetSocket::~NetSocket() { ::close(static_cast<int>(handle_)); }

// Reads before it waits, so bytes already queued are returned without a poll. The size must be
// above 0: a zero-length recv returns 0, which would be taken for the peer's close.
NetSocket::Io NetSocket::receive(std::uint8_t* buffer, int size, int timeoutMs, int& got)
{
    const int fd = static_cast<int>(handle_);
    const auto deadline = DeadlineIn(timeoutMs);
    got = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(size), 0);
        if (n > 0) {
            got = static_cast<int>(n);
            return Io::Ok;
        }
        if (n == 0)
            return Io::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Io::Closed;  // reset, timed out by the stack
        // A hang-up or an error wakes this poll too. It needs no check of revents, because the
        // next recv hands over any bytes still queued or reports the end.
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Io::Timeout;
        if (ready < 0)
            return Io::Closed;
    }
}

// One deadline covers all the bytes, however many passes they take. Ok means the stack has taken
// them, not that the peer has; waitAcknowledged waits for that. After Timeout or Closed, part of
// the bytes may already have gone out, and the caller is not told how many.
NetSocket::Io NetSocket::send(const std::uint8_t* bytes, int count, int timeoutMs)
{
    const int fd = static_cast<int>(handle_);
    const auto deadline = DeadlineIn(timeoutMs);
    int done = 0;
    while (done < count) {
        // MSG_NOSIGNAL: a peer that has gone must not end the process with SIGPIPE.
        const ssize_t n = ::send(fd, bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n > 0) {
            // The stack may take only part: of 10 bytes it accepts 4, and the next pass offers the
            // remaining 6.
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return Io::Closed;
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return Io::Timeout;
        // Unlike in receive, a hang-up ends the call here, as the remaining bytes can no longer be
        // delivered.
        if (ready < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return Io::Closed;
    }
    return Io::Ok;
}

NetSocket::Io NetSocket::waitAcknowledged(int timeoutMs)
{
    const int fd = static_cast<int>(handle_);
    const auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
        int pending = 0;  // sent but not yet acknowledged by the peer
        // When the count cannot be read there is nothing to wait on, so that ends in Ok as well.
        if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending <= 0)
            return Io::Ok;
        if (Clock::now() >= deadline)
            return Io::Timeout;
        // No poll event announces an acknowledgement, so the count is looked at again about every
        // millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Lists the host's addresses in numeric form, in the resolver's order; the list is empty when the
// lookup fails.
std::vector<std::string> DeviceServerAddresses(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the resolver may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        // NI_NUMERICHOST formats the address itself instead of looking up a name for it; one that
        // cannot be formatted is left out.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.push_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}
