// How soon the link gives up on a line that went away (the other end of a pty
// closes, as when an adapter is pulled out), against the read's own deadline
// of 10 ms a byte, and how soon a command on a held port reports it. The tests
// assert only that such a read returns false with nothing touched and that no
// exchange waits on a gone device; the times are measured here.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "exchanges.h"
#include "pty_master.h"
#include "results.h"
#include "tricomm.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
    Pty()
    {
        master = OpenPtyMaster(path);
    }
    ~Pty() { closeMaster(); }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    int master = -1;
    std::string path;
};

// A read of `count` bytes waiting on the line when the other end closes:
// the time from the close to the read's return. A fixed number of rounds:
// each costs a pty and a thread, and the timed part is tiny.
void BM_ReadWhenTheLineGoes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::uint8_t dest[TRIComm::StagingSize];
    for (auto _ : state) {
        Pty pty;
        TRIComm comm;
        if (!comm.Open(PortAddress::Device(pty.path), 2400)) {
            state.SkipWithError("cannot open a pty");
            return;
        }
        Clock::time_point closed;
        std::thread unplug([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            closed = Clock::now();
            pty.closeMaster();
        });
        int n = count;
        const bool got = comm.Read(dest, n).received;
        const auto returned = Clock::now();
        unplug.join();
        if (got)
            state.SkipWithError("the read reported bytes");
        state.SetIterationTime(std::chrono::duration<double>(returned - closed).count());
    }
    state.counters["deadline_ms"] = count * TRIComm::ReadMsPerByte;
}
BENCHMARK(BM_ReadWhenTheLineGoes)->Arg(30)->Arg(1024)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Read, then Drain, on a line that is already gone.
void BM_ReadAndDrainOnAGoneLine(benchmark::State& state)
{
    Pty pty;
    TRIComm comm;
    if (!comm.Open(PortAddress::Device(pty.path), 2400)) {
        state.SkipWithError("cannot open a pty");
        return;
    }
    pty.closeMaster();
    std::uint8_t dest[30];
    for (auto _ : state) {
        int n = 30;
        benchmark::DoNotOptimize(comm.Read(dest, n));
        comm.Drain();
    }
}
BENCHMARK(BM_ReadAndDrainOnAGoneLine)->Unit(benchmark::kMicrosecond);

// Return Default on a port the toggle holds, after the adapter was pulled
// out: from the unplug to the no-reply result, with the exchange's real
// sleep. A link that did not notice would take the 800 ms sleep and the
// 150 ms read every time.
void BM_ExchangeOnAHeldPortAfterUnplug(benchmark::State& state)
{
    for (auto _ : state) {
        Pty pty;
        TRIComm comm;
        if (!comm.Open(PortAddress::Device(pty.path), 2400)) {
            state.SkipWithError("cannot open a pty");
            return;
        }
        const auto unplugged = Clock::now();
        pty.closeMaster();
        const int result = RestoreDefaults(comm, SleepMs).result;
        const auto reported = Clock::now();
        if (result != ResultNoReply)
            state.SkipWithError("a reply from a device that is gone");
        state.SetIterationTime(std::chrono::duration<double>(reported - unplugged).count());
    }
    state.counters["silent_card_ms"] = 800 + 15 * TRIComm::ReadMsPerByte;
}
BENCHMARK(BM_ExchangeOnAHeldPortAfterUnplug)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
