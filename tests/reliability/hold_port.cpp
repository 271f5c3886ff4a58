// Another program holding the port: opens DEVICE with the same link the tool
// uses, says "held" (or "failed" and the cause) on stdout, and keeps the port until
// its stdin closes.
#include <unistd.h>

#include <cstdio>

#include "tricomm.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    TRIComm comm;
    if (const OpenResult opened = comm.Open(PortAddress::Device(argv[1]), 2400); !opened) {
        std::printf("failed %s\n", opened.failure.detail.c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
