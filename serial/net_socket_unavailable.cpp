// No socket layer on this platform yet: a network port name fails to open
// with a clear reason, and everything else builds as usual.
#include "net_socket.h"

std::unique_ptr<NetSocket> NetSocket::Connect(const std::string&, const std::string&, int, OpenFailure& failure)
{
    failure = {OpenFailureKind::Other, "device server ports are not supported on this platform"};
    return nullptr;
}

NetSocket::~NetSocket() = default;

NetSocket::Io NetSocket::receive(std::uint8_t*, int, int, int& got)
{
    got = 0;
    return Io::Closed;
}

NetSocket::Io NetSocket::send(const std::uint8_t*, int, int) { return Io::Closed; }

NetSocket::Io NetSocket::waitAcknowledged(int) { return Io::Ok; }
