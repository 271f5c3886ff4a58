/*
 * Runs ser2net over one serial device and offers it on two loopback ports, one speaking RFC 2217
 * and one raw TCP, both with TLS if asked. start() finds the program, picks the ports, writes the
 * configuration into a scratch folder and waits until both ports listen. The port helpers ahead of
 * it hold no state of the class, and the pyserial server's start-up uses them as well.
 */
#include "ser2net_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

std::string FindSer2net()
{
    // The first executable found wins; PATH is not consulted.
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/ser2net";
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

}  // namespace

int FreeLoopbackPort()
{
    int low = 32768;  // the kernel's default first ephemeral port
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    thread_local std::mt19937 pick(std::random_device{}());
    // Staying below the ephemeral range keeps the kernel from giving the port to some outgoing
    // connection before the server binds it. With low at 32768 the choice is from 20768 to 32767.
    std::uniform_int_distribution<int> below(std::max(1024, low - 12000), std::max(1025, low - 1));
    for (int tries = 0; tries < 200; ++tries) {
        const int port = below(pick);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // A successful bind shows that the port is free now; closing the socket releases it again
        // for the server. After 200 failures the result is 0.
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

bool Listening(int port)
{
    // Lines: "sl local_address rem_address st ..."; 0A is LISTEN, 0100007F is 127.0.0.1.
    char wanted[32];
    // The table shows ports as four hex digits: 20768 is looked for as "0100007F:5120". Reading
    // the table instead of connecting spares the server a session that no test asked for.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

std::string Ser2net::start(const std::string& device, const Ser2netTls* tls)
{
    const std::string program = FindSer2net();
    if (program.empty())
        return "ser2net is not installed (scripts/install-deps.sh installs it)";
    dir_ = std::make_unique<scratch::Folder>("ser2net");
    if (dir_->path().empty())
        return "cannot make a directory for the configuration";
    rfc2217Port_ = FreeLoopbackPort();
    tcpPort_ = FreeLoopbackPort();
    // Both servers bind the same address, so the two ports must differ.
    while (tcpPort_ == rfc2217Port_)
        tcpPort_ = FreeLoopbackPort();
    const std::string config = *dir_ / "ser2net.yaml";
    {
        const std::string ssl = !tls ? std::string()
                                     : "ssl(key=" + tls->key + ",cert=" + tls->cert +
                                           (tls->authDir.empty() ? "" : ",clientauth") + "),";
        const std::string options =
            !tls || tls->authDir.empty() ? std::string() : "  options:\n    authdir: " + tls->authDir + "\n";
        // The stream's scope ends before the fork, which flushes and closes the file, so ser2net
        // reads a complete configuration.
        std::ofstream out(config);
        out << "connection: &rfc2217\n"
            << "  accepter: telnet(rfc2217)," << ssl << "tcp,127.0.0.1," << rfc2217Port_ << "\n"
            << "  connector: serialdev," << device << ",2400n81,local\n"
            << options << "connection: &raw\n"
            << "  accepter: " << ssl << "tcp,127.0.0.1," << tcpPort_ << "\n"
            << "  connector: serialdev," << device << ",2400n81,local\n"
            << options;
    }
    // In a group of its own, so that it goes with the test however that ends.
    pid_ = scratch::StartInGroup([&] {
        // Its chatter (a debug log, an mdns note) would only clutter the test
        // output. Only async-signal-safe calls here: the simulator's thread runs.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program.c_str(), "ser2net", "-n", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
    });
    if (pid_ < 0)
        return "fork failed";
    // 500 rounds of 10 ms make the 5 s. One listening port is not enough, as a test may connect to
    // either.
    for (int i = 0; i < 500; ++i) {
        if (Listening(rfc2217Port_) && Listening(tcpPort_))
            return {};
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            scratch::Reaped(pid_);
            pid_ = -1;
            return "ser2net ended at start-up";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "ser2net did not start listening within 5 s";
}

void Ser2net::stop()
{
    // The group is ended before its folder is removed. A second call finds pid_ at -1 and no
    // folder, and does nothing.
    if (pid_ > 0) {
        scratch::StopGroup(pid_);
        pid_ = -1;
    }
    dir_.reset();
}
