// A Modbus RTU slave built on libmodbus, a peer the tool's tests did not
// write: station 1 at 9600 baud 8N1 on the serial device named first on the
// command line, holding registers from 0x0309 with the values given.
//
//   libmodbus-slave DEVICE [--registers N] [HHHH ...]
//
// --registers maps only the first N registers, so that libmodbus itself
// answers a read or write of the whole block with exception 02 (illegal data
// address). The values are hexadecimal, one per register, 0 for those not
// given. The slave prints "ready" once it listens; on SIGTERM or SIGINT it
// prints "registers" and the values it then holds, and ends with status 0.
#include <modbus/modbus.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int Station = 1;
constexpr int FirstRegister = 0x0309;
constexpr int BlockRegisters = 12;

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

int Usage()
{
    std::fprintf(stderr, "usage: libmodbus-slave DEVICE [--registers N] [HHHH ...]\n");
    return 2;
}

bool ParseNumber(const char* text, int base, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, base);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const char* device = argv[1];
    long mapped = BlockRegisters;
    std::vector<std::uint16_t> values;
    for (int i = 2; i < argc; ++i) {
        long value = 0;
        if (std::strcmp(argv[i], "--registers") == 0) {
            if (++i == argc || !ParseNumber(argv[i], 10, 1, BlockRegisters, mapped))
                return Usage();
        } else if (ParseNumber(argv[i], 16, 0, 0xFFFF, value)) {
            values.push_back(static_cast<std::uint16_t>(value));
        } else {
            return Usage();
        }
    }
    if (values.size() > static_cast<std::size_t>(mapped))
        return Usage();

    modbus_t* context = modbus_new_rtu(device, 9600, 'N', 8, 1);
    if (!context || modbus_set_slave(context, Station) != 0 || modbus_connect(context) != 0) {
        std::fprintf(stderr, "libmodbus-slave: %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new_start_address(0, 0, 0, 0, FirstRegister,
                                                             static_cast<unsigned int>(mapped), 0, 0);
    if (!map) {
        std::fprintf(stderr, "libmodbus-slave: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        map->tab_registers[i] = values[i];

    // The stop signals stay blocked except inside ppoll, so one that comes
    // between the check and the wait is not lost. (libmodbus's own waits
    // restart after a signal: it is only ever called with bytes waiting.)
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigset_t stops, unblocked;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &unblocked);

    std::printf("ready\n");
    std::fflush(stdout);
    int status = 0;
    std::uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!stopRequested) {
        pollfd line{modbus_get_socket(context), POLLIN, 0};
        const int ready = ppoll(&line, 1, nullptr, &unblocked);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (line.revents & (POLLERR | POLLHUP | POLLNVAL))) {  // the line went away
            std::fprintf(stderr, "libmodbus-slave: %s: %s\n", device, ready < 0 ? std::strerror(errno) : "hung up");
            status = 1;
            break;
        }
        const int length = modbus_receive(context, request);
        if (length > 0)
            modbus_reply(context, request, length, map);
        else if (length < 0)  // a bad CRC or a cut frame: libmodbus has flushed it
            std::fprintf(stderr, "libmodbus-slave: %s\n", modbus_strerror(errno));
    }

    std::string dump = "registers";
    for (long i = 0; i < mapped; ++i) {
        char word[8];
        std::snprintf(word, sizeof word, " %04X", map->tab_registers[i]);
        dump += word;
    }
    std::printf("%s\n", dump.c_str());
    modbus_mapping_free(map);
    modbus_close(context);
    modbus_free(context);
    return status;
}
