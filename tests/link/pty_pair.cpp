#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "pty_master.h"

PtyPair::PtyPair()
{
    master_ = OpenPtyMaster(slavePath_);
    if (master_ < 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
}

PtyPair::~PtyPair()
{
    if (master_ >= 0)
        close(master_);
}

void PtyPair::send(const Bytes& bytes) const
{
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short write to the pty master");
}

Bytes PtyPair::receive(int timeoutMs) const
{
    Bytes out;
    pollfd pfd{master_, POLLIN, 0};
    while (poll(&pfd, 1, out.empty() ? timeoutMs : 20) > 0 && (pfd.revents & POLLIN)) {
        std::uint8_t chunk[256];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}
