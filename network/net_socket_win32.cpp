// TCP to a device server on Winsock: non-blocking sockets, WSAPoll for the waits.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // WSAPoll
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <vector>

#include "net_socket.h"
#include "deadline.h"
#include "transports.h"
#include "win32_text.h"

namespace {

// Winsock must be started once before the first call; it stays up for the process.
bool WinsockReady()
{
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

OpenFailure ConnectFailure(int error)
{
    if (error == WSAECONNREFUSED)
        return {OpenFailureKind::Refused,
                "connection refused: nothing listens there (is the device server up, and is this its port?)"};
    if (error == WSAETIMEDOUT)
        return {OpenFailureKind::NoAnswer, "no answer to the connection request"};
    return {OpenFailureKind::NoAnswer, SystemMessage(static_cast<unsigned long>(error))};
}

// Waits for the connection's outcome until the deadline: 0 when connected,
// else the error. select() rather than WSAPoll: before Windows 10 2004,
// WSAPoll does not report a refused connect at all, so a dead port would
// look like a silent one until the deadline.
int FinishConnect(SOCKET s, Clock::time_point deadline)
{
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const int ms = MsLeft(deadline);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0)
        return WSAETIMEDOUT;
    if (ready == SOCKET_ERROR)
        return WSAGetLastError();
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    if (error == 0 && FD_ISSET(s, &failed))
        error = WSAECONNREFUSED;
    return error;
}

}  // namespace

std::unique_ptr<NetSocket> NetSocket::Connect(const std::string& host, const std::string& port, int timeoutMs,
                                              OpenFailure& failure)
{
    if (!WinsockReady()) {
        failure = {OpenFailureKind::Other, "Winsock did not start"};
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        failure = {OpenFailureKind::HostNotFound, SystemMessage(static_cast<unsigned long>(status))};
        return nullptr;
    }
    // Each address has the whole bound to itself: a name that resolves to an
    // address that stalls (an IPv6 route that drops packets) still reaches the
    // next one.
    failure = {OpenFailureKind::NoAnswer, "no address to connect to"};
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = found; a && s == INVALID_SOCKET; a = a->ai_next) {
        const auto deadline = DeadlineIn(timeoutMs);
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            failure = ConnectFailure(WSAGetLastError());
            continue;
        }
        u_long nonBlocking = 1;
        ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);  // the header spells it unsigned
        int error = connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            error = FinishConnect(s, deadline);
        if (error != 0) {
            failure = ConnectFailure(error);
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET)
        return nullptr;
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    failure = {};
    return std::unique_ptr<NetSocket>(new NetSocket(static_cast<std::intptr_t>(s)));
}

NetSocket::~NetSocket() { closesocket(static_cast<SOCKET>(handle_)); }

NetSocket::Io NetSocket::receive(std::uint8_t* buffer, int size, int timeoutMs, int& got)
{
    const SOCKET s = static_cast<SOCKET>(handle_);
    const auto deadline = DeadlineIn(timeoutMs);
    got = 0;
    for (;;) {
        const int n = recv(s, reinterpret_cast<char*>(buffer), size, 0);
        if (n > 0) {
            got = n;
            return Io::Ok;
        }
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            return Io::Closed;
        WSAPOLLFD pfd{s, POLLRDNORM, 0};
        const int ready = WSAPoll(&pfd, 1, MsLeft(deadline));
        if (ready == 0)
            return Io::Timeout;
        if (ready < 0)
            return Io::Closed;
    }
}

NetSocket::Io NetSocket::send(const std::uint8_t* bytes, int count, int timeoutMs)
{
    const SOCKET s = static_cast<SOCKET>(handle_);
    const auto deadline = DeadlineIn(timeoutMs);
    int done = 0;
    while (done < count) {
        const int n = ::send(s, reinterpret_cast<const char*>(bytes + done), count - done, 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return Io::Closed;
        WSAPOLLFD pfd{s, POLLWRNORM, 0};
        const int ready = WSAPoll(&pfd, 1, MsLeft(deadline));
        if (ready == 0)
            return Io::Timeout;
        if (ready < 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return Io::Closed;
    }
    return Io::Ok;
}

// Winsock has no portable count of unacknowledged bytes: the send returns
// once the stack holds them, which on a LAN is within a round trip.
NetSocket::Io NetSocket::waitAcknowledged(int) { return Io::Ok; }

std::vector<std::string> DeviceServerAddresses(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (!WinsockReady() || getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, static_cast<DWORD>(sizeof text), nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.push_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}
