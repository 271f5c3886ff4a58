// --ports-from before the first port opens: read the file, parse each name,
// and look for a port given twice, for files of 1,000 to 10,000 lines (each
// a device path the system resolves, or a device server's port).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "port_arguments.h"

namespace {

void PortsFromFile(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    char folder[] = "/tmp/relaycard-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string path = std::string(folder) + "/ports";
    {
        std::ofstream out(path);
        for (int i = 0; i < lines; ++i)
            out << (i % 2 ? "/dev/ttyUSB" + std::to_string(i) : "rfc2217://10.0.0." + std::to_string(i % 250) + ":" +
                                                                    std::to_string(4000 + i))
                << '\n';
    }
    for (auto _ : state) {
        std::vector<std::string> names;
        std::vector<PortAddress> ports;
        ReadPortsFile(path, names);
        std::string problem;
        for (const std::string& name : names)
            ports.push_back(*PortAddress::Parse(name, problem));
        benchmark::DoNotOptimize(RepeatedPort(ports));
    }
    std::remove(path.c_str());
    rmdir(folder);
}
BENCHMARK(PortsFromFile)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
