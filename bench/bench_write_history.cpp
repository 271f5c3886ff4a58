// The history of writes as a site writes it: 40 ports of one program each
// keep an entry at once (as `apply --inventory` does before its writes), over
// a history that is empty, half full and full (100 writes a card kept).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "card_record.h"
#include "write_history.h"
#include "write_history_file.h"

namespace {

// Each iteration starts this many threads, one per card, and a kept depth of 99 means 40 * 99 =
// 3960 earlier entries.
constexpr int Cards = 40;

// The delay varies with number, so successive writes of a card differ: number 50 gives 150, and
// 800 wraps back to 100.
HistoryEntry SiteEntry(int card, int number)
{
    CardRecord settings;
    settings.setEditText(CardEdit::SDDelaytime, std::to_string(100 + number % 800));
    HistoryEntry entry = KnownSettings(settings);
    entry.card = entry.port = "/dev/ttyUSB" + std::to_string(card);
    entry.time = "2026-12-18 14:02:33";
    entry.program = "relaycard-cli";
    entry.write = "apply";
    return entry;
}

void SiteWritesAtOnce(benchmark::State& state)
{
    const int keptPerCard = static_cast<int>(state.range(0));
    char folder[] = "/tmp/relaycard-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    // Set before the path is asked for and before any thread starts, since changing the
    // environment while other threads read it is a race.
    setenv("XDG_STATE_HOME", folder, 1);
    std::string problem;
    const std::string path = WriteHistoryPath(problem);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<HistoryEntry> earlier;
    for (int number = 0; number < keptPerCard; ++number)
        for (int card = 0; card < Cards; ++card)
            AddToHistory(earlier, SiteEntry(card, number));
    const std::string earlierText = HistoryText(earlier);
    std::size_t bytes = 0;

    for (auto _ : state) {
        // Each iteration starts from the same file; otherwise it would grow by 40 entries a round.
        // The temporary stream closes at the end of its statement, before timing resumes.
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << earlierText;
        state.ResumeTiming();
        std::vector<std::thread> ports;
        // Sized up front so that each thread assigns its own element without a lock; the joins
        // come before the strings are read.
        std::vector<std::string> said(Cards);
        for (int card = 0; card < Cards; ++card)
            ports.emplace_back([&, card] { said[card] = RecordWrite(SiteEntry(card, keptPerCard)); });
        for (std::thread& port : ports)
            port.join();
        for (const std::string& why : said)
            if (!why.empty())
                state.SkipWithError(why.c_str());
        bytes = std::filesystem::file_size(path);
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    std::filesystem::remove_all(folder);
    unsetenv("XDG_STATE_HOME");
}
// Real time, because the work happens in threads whose CPU time the main thread's clock would
// miss.
BENCHMARK(SiteWritesAtOnce)->Arg(0)->Arg(50)->Arg(99)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
