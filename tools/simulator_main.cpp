// relaycard-sim: a relay card on a pseudo-terminal, for the tool, the demo
// and manual testing. Prints the slave path on its first line.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_simulator.h"
#include "relaycard_version.h"

namespace {

void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: relaycard-sim [options]\n"
                 "Opens a pseudo-terminal, prints its slave path and answers like the relay card:\n"
                 "the text protocol while the line is at 2400 baud, Modbus RTU (station 1) at 9600.\n"
                 "Runs until interrupted (SIGINT or SIGTERM).\n\n"
                 "Options:\n"
                 "  --no-pace        send replies at once instead of at the line's rate\n"
                 "  --latency MS     wait MS milliseconds (0..60000) after a request before answering\n"
                 "  --text-only      answer only the text protocol\n"
                 "  --modbus-only    answer only Modbus RTU\n"
                 "  --fault NAME     misbehave (repeatable); NAME is one of:\n");
    for (Fault fault : CardSimulator::AllFaults())
        std::fprintf(out, "                     %s\n", CardSimulator::FaultName(fault));
    std::fprintf(out,
                 "  --trace          print each frame received and sent on stderr\n"
                 "  --version        print the version\n"
                 "  --help           show this text\n");
}

}  // namespace

int main(int argc, char** argv)
{
    SimulatorOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("relaycard-sim %s\n", RelaycardVersion);
            return 0;
        } else if (arg == "--no-pace") {
            options.pace = false;
        } else if (arg == "--latency" || arg.rfind("--latency=", 0) == 0) {
            std::string value;
            if (arg == "--latency") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "relaycard-sim: --latency needs a number of milliseconds\n");
                    return 2;
                }
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--latency="));
            }
            char* end = nullptr;
            errno = 0;
            const long ms = value.empty() ? -1 : std::strtol(value.c_str(), &end, 10);
            if (errno != 0 || value.empty() || *end != '\0' || ms < 0 || ms > 60000) {
                std::fprintf(stderr, "relaycard-sim: --latency takes 0..60000 milliseconds, got '%s'\n",
                             value.c_str());
                return 2;
            }
            options.latencyMs = static_cast<int>(ms);
        } else if (arg == "--text-only") {
            options.modbus = false;
        } else if (arg == "--modbus-only") {
            options.text = false;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--fault" || arg.rfind("--fault=", 0) == 0) {
            std::string name;
            if (arg == "--fault") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "relaycard-sim: --fault needs a name\n");
                    PrintUsage(stderr);
                    return 2;
                }
                name = argv[++i];
            } else {
                name = arg.substr(std::strlen("--fault="));
            }
            const auto fault = CardSimulator::FaultFromName(name);
            if (!fault) {
                std::fprintf(stderr, "relaycard-sim: unknown fault '%s'\n", name.c_str());
                PrintUsage(stderr);
                return 2;
            }
            options.faults.insert(*fault);
        } else {
            std::fprintf(stderr, "relaycard-sim: unknown option '%s'\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    if (!options.text && !options.modbus) {
        std::fprintf(stderr, "relaycard-sim: --text-only and --modbus-only exclude each other\n");
        return 2;
    }

    // The signals are taken by sigwait below, in this thread only; the
    // answering thread inherits the block.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CardSimulator simulator(options);
    if (!simulator.start()) {
        std::fprintf(stderr, "relaycard-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", simulator.slavePath().c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    simulator.stop();
    return 0;
}
