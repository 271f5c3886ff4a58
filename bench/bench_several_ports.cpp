// relaycard-cli on eight simulated cards at once against one card: `scan`
// of eight against one `poll`, and an eight-port `update` against a
// one-port one, by default and with --paced. Each iteration times both runs
// back to back; the counter `ratio` is eight / one (the goal is at most 1.2).
// The cards are paced at the line's real rate, and the program runs as a
// process, as a user runs it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "card_simulator.h"
#include "run_quiet.h"

namespace {

constexpr int Cards = 8;

double RunSeconds(const std::vector<std::string>& args)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = RunQuiet(args);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0)
        std::fprintf(stderr, "bench_several_ports: %s exited with %d\n", args.back().c_str(), status);
    return std::chrono::duration<double>(end - start).count();
}

struct Row {
    Row()
    {
        for (int i = 0; i < Cards; ++i) {
            cards.push_back(std::make_unique<CardSimulator>());
            cards.back()->start();
        }
        std::ofstream(file) << R"({"relay1": {"source": 0, "contact": 0}, "relay2": {"source": 1, "contact": 0},
 "relay3": {"source": 2, "contact": 1}, "input_usage": 0, "input_signal_time": 3, "shutdown_delay": 120,
 "summary_alarm": {"ACFAIL": true, "BATTLOW": true, "ONBYPASS": true, "OVERLOAD": true, "OVERHEAT": true,
  "OUTPUTOFF": true, "UPSSHUTDOWN": true, "CHARGERFAIL": true, "BYPASSFAIL": true, "FANFAIL": true,
  "FUSEFAIL": true, "INVERTERBAD": true, "REPLACEBATT": true, "UPSDISCONNECT": true, "DISCHARGING": true,
  "MANUALBYPASS": true, "TESTFAIL": true, "GENERALFAIL": true},
 "summary_alarm_hidden": {"SUMMARY": false, "BOOST": false, "BUCK": false, "4": false, "5": false, "6": false,
  "7": false, "8": false, "9": false, "10": false, "11": false, "12": false, "13": false, "14": false}})";
    }
    ~Row() { std::remove(file.c_str()); }

    std::vector<std::string> command(int count, std::vector<std::string> tail) const
    {
        std::vector<std::string> args{RELAYCARD_CLI};
        for (int i = 0; i < count; ++i)
            args.insert(args.end(), {"--port", cards[static_cast<std::size_t>(i)]->slavePath()});
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    }

    std::vector<std::unique_ptr<CardSimulator>> cards;
    std::string file = "/tmp/relaycard-bench-several-ports-" + std::to_string(getpid()) + ".json";
};

void Compare(benchmark::State& state, const std::vector<std::string>& one, const std::vector<std::string>& eight)
{
    double oneTotal = 0, eightTotal = 0;
    for (auto _ : state) {
        const double single = RunSeconds(one);
        const double all = RunSeconds(eight);
        oneTotal += single;
        eightTotal += all;
        state.SetIterationTime(all);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["one_s"] = oneTotal / runs;
    state.counters["eight_s"] = eightTotal / runs;
    state.counters["ratio"] = eightTotal / oneTotal;
}

void BM_ScanEightCardsAgainstOnePoll(benchmark::State& state)
{
    Row row;
    Compare(state, row.command(1, {"poll"}), row.command(Cards, {"scan"}));
}

void BM_UpdateEightCardsAgainstOne(benchmark::State& state)
{
    Row row;
    Compare(state, row.command(1, {"update", row.file}), row.command(Cards, {"update", row.file}));
}

// The same with the window's fixed timing, where each card's waits dominate.
void BM_ScanEightCardsAgainstOnePollPaced(benchmark::State& state)
{
    Row row;
    Compare(state, row.command(1, {"--paced", "poll"}), row.command(Cards, {"--paced", "scan"}));
}

void BM_UpdateEightCardsAgainstOnePaced(benchmark::State& state)
{
    Row row;
    Compare(state, row.command(1, {"--paced", "update", row.file}),
            row.command(Cards, {"--paced", "update", row.file}));
}

BENCHMARK(BM_ScanEightCardsAgainstOnePoll)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateEightCardsAgainstOne)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEightCardsAgainstOnePollPaced)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateEightCardsAgainstOnePaced)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
