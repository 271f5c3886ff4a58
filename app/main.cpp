#include <cstdio>
#include <cstring>

#include "relaycard_version.h"
#include "startup.h"

namespace {

constexpr const char* Usage =
    "Usage: relaycard [--help | --version]\n"
    "Opens the window that reads and writes the settings of the UPS relay card\n"
    "over a serial line. The window takes no other arguments: Qt's own options\n"
    "(such as -platform NAME) go to the toolkit, anything else is ignored.\n"
#ifndef _WIN32
    "\n"
    "The COM Port list reaches COM1..COM4 as /dev/ttyS0..3, COM5..COM8 as\n"
    "/dev/ttyUSB0..3 and COM9..COM12 as /dev/ttyACM0..3; RELAYCARD_COM<n>=DEVICE\n"
    "points COM<n> at another device. Serial devices belong to the 'dialout'\n"
    "group: sudo usermod -aG dialout $USER, then log in again.\n"
    "\n"
    "See relaycard(1); relaycard-cli(1) runs the same commands from a shell.\n"
#endif
    ;

}  // namespace

// The window has no arguments of its own; Qt sees argv for its options.
// --help and --version are answered before any window or display is needed.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("relaycard %s\n", RelaycardVersion);
            return 0;
        }
    }
    return RunRelayCard(argc, argv);
}
