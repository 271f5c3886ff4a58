/*
 * Runs a small Telnet server on its own thread, on a loopback port the kernel picks, and bends its
 * answers to suit the chosen behaviour. The constructor binds, listens and starts the thread;
 * run() accepts one client after another, and serve() holds the conversation until the client
 * leaves, the behaviour hangs up or the server stops. Each connection gets its own codec, whose
 * reply and subnegotiation counts decide what is sent back. The received data is shared with the
 * test's thread under a mutex, the stop flag and connection count as atomics.
 */
#include "fake_device_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// MSG_NOSIGNAL turns a write to a client that has hung up into an error return; SIGPIPE would end
// the whole test process.
void SendAll(int fd, const telnet::Bytes& bytes)
{
    if (!bytes.empty())
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace

FakeDeviceServer::FakeDeviceServer(Behaviour behaviour) : behaviour_(behaviour)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port in the zeroed address stays 0, so bind() picks a free one and getsockname() reads
    // it back. port_ remains 0 if one of the three calls fails.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    // Started in the body, once the socket listens and the members declared after thread_ exist,
    // since run() reads them at once.
    thread_ = std::thread([this] { run(); });
}

FakeDeviceServer::~FakeDeviceServer()
{
    // Both loops poll for at most 20 ms before testing this flag, so the join is short. The
    // listener is closed after it because the thread still uses it until then.
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0)
        close(listener_);
}

telnet::Bytes FakeDeviceServer::dataReceived() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

// One connection at a time, as a device server's port takes one client.
void FakeDeviceServer::run()
{
    while (!stopping_ && listener_ >= 0) {
        pollfd pfd{listener_, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Counted before the behaviour is looked at, so the dropped connection is number 1 and the
        // next one reaches serve().
        if (++connections_ == 1 && behaviour_ == Behaviour::ClosesFirstAtOnce) {
            close(fd);
            continue;
        }
        serve(fd);
        close(fd);
    }
}

void FakeDeviceServer::serve(int fd)
{
    // The server's side: it does COM-PORT-OPTION, both sides do binary.
    const bool refuse = behaviour_ == Behaviour::RefusesComPort;
    const bool binary = behaviour_ != Behaviour::RefusesBinary;
    // The first set is what this end agrees to do, the second what it lets the client do. Without
    // binary in the first, the client's DO BINARY gets WONT; without COM-PORT-OPTION in the
    // second, its WILL gets DONT.
    telnet::Codec codec(binary ? std::set<std::uint8_t>{telnet::OptBinary} : std::set<std::uint8_t>{},
                        refuse ? std::set<std::uint8_t>{telnet::OptBinary}
                               : std::set<std::uint8_t>{telnet::OptBinary, telnet::OptComPort});
    // Confirmations sent so far per command code. The codec's count runs over the whole
    // connection, so the difference is what is still owed.
    unsigned answered[256] = {};
    bool stalled = false;
    telnet::Bytes firstRate;
    while (!stopping_) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        std::uint8_t chunk[256];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        telnet::Bytes data, reply;
        codec.receive(chunk, static_cast<std::size_t>(n), data, reply);
        if (!data.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            data_.insert(data_.end(), data.begin(), data.end());
        }
        if (behaviour_ == Behaviour::ClosesFirstAtOnce) {
            std::lock_guard<std::mutex> lock(mutex_);
            data_.insert(data_.end(), chunk, chunk + n);  // raw: whatever reaches the card's line
            continue;
        }
        // silent_ belongs to the server, not the connection, so a reconnecting client gets no
        // answer either, though its data is still recorded above.
        if (behaviour_ == Behaviour::NeverNegotiates || silent_)
            continue;
        if (behaviour_ == Behaviour::StallsNegotiation) {
            // A negotiation answer is three bytes (IAC, verb, option), so this sends just the
            // first one.
            if (!stalled && reply.size() >= 3)
                SendAll(fd, telnet::Bytes(reply.begin(), reply.begin() + 3));
            stalled = true;
            continue;
        }
        SendAll(fd, reply);
        if (codec.sub(telnet::SetBaudRate).count > 0 && behaviour_ == Behaviour::ClosesAtSettings)
            return;
        if (behaviour_ == Behaviour::NeverConfirms)
            continue;
        // Confirm each COM-PORT-OPTION command with the value asked for; the
        // rate last, as the client asks for it last.
        for (int code : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1}) {
            const auto& sub = codec.sub(static_cast<std::uint8_t>(code));
            for (; answered[code] < sub.count; ++answered[code]) {
                telnet::Bytes value = sub.value;
                if (code == telnet::SetBaudRate && behaviour_ == Behaviour::ConfirmsWrongRate)
                    value = telnet::BigEndian32(4800);
                // The zeros follow the value: 9600 goes out as 0 0 37 128 0 0 0 0.
                if (code == telnet::SetBaudRate && behaviour_ == Behaviour::EightByteRate)
                    value.insert(value.end(), 4, 0x00);
                if (code == telnet::SetBaudRate && behaviour_ == Behaviour::KeepsFirstRate) {
                    if (firstRate.empty())
                        firstRate = value;
                    value = firstRate;
                }
                if (code == telnet::SetParity && behaviour_ == Behaviour::ConfirmsWrongParity)
                    value = {3};  // even
                SendAll(fd, telnet::ComPortRequest(static_cast<std::uint8_t>(code + telnet::ServerOffset), value));
            }
        }
        if (!data.empty() && behaviour_ == Behaviour::ClosesOnData) {
            close(listener_);
            // Ends the loop in run() and keeps the destructor from closing the descriptor twice;
            // run() still closes fd.
            listener_ = -1;
            return;
        }
        if (!data.empty() && behaviour_ == Behaviour::SilentAfterData)
            silent_ = true;
    }
}
