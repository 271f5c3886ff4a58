// relaycard-cli's exchanges that end when the reply is complete, side by side
// with what they replace and with a peer. Each benchmark times both runs of a
// pair back to back in every iteration, against the same simulated card (paced
// at the line's rate, 10 bits a byte), as processes the way a user runs them;
// the counter `ratio` is the first over the second.
//
//   text poll         / its wire time plus the card's answer delay  (goal <= 1.5)
//   text poll of a card whose length field overstates / the same poll
//                       of a sound card                               (goal <= 1.1)
//   --protocol modbus / mbpoll reading the same 12 registers        (goal <= 1.2)
//   silent card poll  / the same with --paced                       (goal >= 0.99)
//   --paced poll      / the window's fixed timing (the same Poll run
//                       in-process by the window's command flow)     (goal <= 1.02)
//   fallback poll through pyserial's RFC 2217 server / the same on a pty
//                       (text unanswered, then Modbus RTU at 9600 on the
//                       same session; each timed poll starts once the
//                       server has let go of the last session)        (a figure)
//
// mbpoll comes from Debian's `mbpoll` package (`make bench` installs it);
// without it that benchmark is skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_commands.h"
#include "card_simulator.h"
#include "crc16.h"
#include "pyserial_server_process.h"
#include "record_view.h"
#include "run_quiet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LatencyMs = 20;  // the simulated card's delay before it answers
constexpr double BitsPerByte = 10;

double SecondsOf(const std::function<void()>& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program to its end with its output thrown away; false unless it
// exited 0 (a poll of a silent card exits 4, which `expected` allows).
bool RunProgram(const std::vector<std::string>& args, int expected = 0)
{
    const int status = RunQuiet(args);
    if (status != expected)
        std::fprintf(stderr, "bench_reply_timing: %s %s: status %d\n", args[0].c_str(), args.back().c_str(), status);
    return status == expected;
}

std::unique_ptr<CardSimulator> StartCard(bool text, bool modbus, std::set<Fault> faults = {})
{
    SimulatorOptions options;
    options.latencyMs = LatencyMs;
    options.text = text;
    options.modbus = modbus;
    options.faults = std::move(faults);
    auto card = std::make_unique<CardSimulator>(options);
    card->start();
    return card;
}

std::vector<std::string> Cli(const CardSimulator& card, std::vector<std::string> tail)
{
    std::vector<std::string> args{RELAYCARD_CLI, "--port", card.slavePath()};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// Times `first` and `second` alternately; reports each one's mean and the ratio.
void Pair(benchmark::State& state, const char* firstName, const std::function<double()>& first,
          const char* secondName, const std::function<double()>& second)
{
    double firstTotal = 0, secondTotal = 0;
    for (auto _ : state) {
        const double a = first();
        const double b = second();
        firstTotal += a;
        secondTotal += b;
        state.SetIterationTime(a);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters[std::string(firstName) + "_ms"] = 1000 * firstTotal / runs;
    state.counters[std::string(secondName) + "_ms"] = 1000 * secondTotal / runs;
    state.counters["ratio"] = firstTotal / secondTotal;
}

void BM_TextPollAgainstWireTime(benchmark::State& state)
{
    const auto card = StartCard(true, true);
    // "~00P003ALL" out, the 22-byte reply back, at 2400 baud; then the card's delay.
    const double wire = (10 + 22) * BitsPerByte / 2400;
    const double expected = wire + LatencyMs / 1000.0;
    Pair(
        state, "poll", [&] { return SecondsOf([&] { RunProgram(Cli(*card, {"poll"})); }); }, "wire_plus_delay",
        [&] { return expected; });
    // A pseudo-terminal takes the request at once; the reply alone is paced.
    const double replyOnly = 22 * BitsPerByte / 2400 + LatencyMs / 1000.0;
    state.counters["ratio_to_reply_wire"] = state.counters["poll_ms"] / (1000 * replyOnly);
}

// A card whose query reply says "~00D018" and sends the 15 bytes it has:
// the read ends at the 22 bytes the check examines, not at the deadline.
void BM_LyingLengthPollAgainstSoundCard(benchmark::State& state)
{
    const auto lying = StartCard(true, true, {Fault::LyingLength});
    const auto sound = StartCard(true, true);
    Pair(
        state, "lying", [&] { return SecondsOf([&] { RunProgram(Cli(*lying, {"poll"})); }); }, "sound",
        [&] { return SecondsOf([&] { RunProgram(Cli(*sound, {"poll"})); }); });
}

void BM_ModbusPollAgainstMbpoll(benchmark::State& state)
{
    if (!RunProgram({"mbpoll", "-V"})) {
        state.SkipWithError("mbpoll is not installed (Debian package mbpoll)");
        return;
    }
    const auto card = StartCard(false, true);
    // The register block 0x0309..0x0314, function 3, station 1, 9600 8N1.
    const std::vector<std::string> mbpoll{"mbpoll", "-m", "rtu", "-b", "9600", "-P", "none", "-d", "8", "-s", "1",
                                          "-a", "1", "-t", "4", "-0", "-r", "777", "-c", "12", "-1",
                                          card->slavePath()};
    Pair(
        state, "cli", [&] { return SecondsOf([&] { RunProgram(Cli(*card, {"--protocol", "modbus", "poll"})); }); },
        "mbpoll", [&] { return SecondsOf([&] { RunProgram(mbpoll); }); });
}

void BM_SilentCardPollAgainstPaced(benchmark::State& state)
{
    const auto card = StartCard(true, true, {Fault::Silent});
    Pair(
        state, "default", [&] { return SecondsOf([&] { RunProgram(Cli(*card, {"poll"}), 4); }); }, "paced",
        [&] { return SecondsOf([&] { RunProgram(Cli(*card, {"--paced", "poll"}), 4); }); });
}

// The window's Poll: its command flow with the fixed timing, in this process.

void BM_PacedAgainstFixedTiming(benchmark::State& state)
{
    const auto card = StartCard(true, true);
    CRC16 tables;
    LoadCrcTables(tables);
    Pair(
        state, "paced", [&] { return SecondsOf([&] { RunProgram(Cli(*card, {"--paced", "poll"})); }); }, "window",
        [&] {
            return SecondsOf([&] {
                TRIComm comm;
                CommandState commandState;
                QuietView view;
                CardCommands commands(comm, tables, commandState, view);
                if (commands.Poll(PortAddress::Device(card->slavePath())) != CommandOutcome::Success)
                    std::fprintf(stderr, "bench_reply_timing: the window's poll failed\n");
            });
        });
}

// The server ends a session at most its 3 s read time-out after the client
// left; a poll timed while it does so would time that wait too.
void WaitForSessionsToEnd(const PyserialServer& server)
{
    for (int i = 0; i < 1000; ++i) {
        int open = 0;
        for (const std::string& line : server.log())
            open += line.rfind("session ", 0) == 0 ? 1 : line.rfind("end ", 0) == 0 ? -1 : 0;
        if (open == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void BM_FallbackPollThroughPyserialAgainstPty(benchmark::State& state)
{
    // Two Modbus-only cards: the server holds the first one's pty.
    const auto served = StartCard(false, true);
    const auto local = StartCard(false, true);
    PyserialServer server;
    const std::string problem = server.start(served->slavePath());
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    Pair(
        state, "server",
        [&] {
            WaitForSessionsToEnd(server);
            return SecondsOf([&] { RunProgram({RELAYCARD_CLI, "--port", server.url(), "poll"}); });
        },
        "pty", [&] { return SecondsOf([&] { RunProgram(Cli(*local, {"poll"})); }); });
}

BENCHMARK(BM_TextPollAgainstWireTime)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LyingLengthPollAgainstSoundCard)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModbusPollAgainstMbpoll)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilentCardPollAgainstPaced)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedAgainstFixedTiming)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallbackPollThroughPyserialAgainstPty)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
