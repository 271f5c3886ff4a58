// Runs a fuzz harness without libFuzzer: over the files given (a seed corpus
// directory, or single inputs to reproduce a finding), then over random
// inputs from a fixed seed, so the same run can stand in a plain gcc test.
//
//   fuzz_<target>_standalone [--random N] [--seed S] [file-or-directory...]
//
// Random inputs are seeds with bytes changed, cut or grown, or fresh random
// bytes; half of them are repaired to pass the reply's own checks, so that
// the decoding is exercised too and not only the first test.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MaxRandomSize = 48;  // past every read limit, to test the clamping

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> InputFiles(const std::vector<std::string>& args)
{
    std::vector<fs::path> files;
    for (const std::string& arg : args) {
        if (fs::is_directory(arg)) {
            std::vector<fs::path> inDir;
            for (const auto& entry : fs::directory_iterator(arg))
                if (entry.is_regular_file())
                    inDir.push_back(entry.path());
            std::sort(inDir.begin(), inDir.end());
            files.insert(files.end(), inDir.begin(), inDir.end());
        } else if (fs::is_regular_file(arg)) {
            files.emplace_back(arg);
        } else {
            std::fprintf(stderr, "no such input: %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return files;
}

Bytes RandomInput(std::mt19937& rng, const std::vector<Bytes>& seeds)
{
    auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto byte = [&rng] { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng)); };
    Bytes input;
    if (seeds.empty() || below(4) == 0) {
        input.resize(below(MaxRandomSize + 1));
        for (auto& b : input)
            b = byte();
    } else {
        input = seeds[below(seeds.size())];
        const std::size_t edits = 1 + below(4);
        for (std::size_t e = 0; e < edits; ++e) {
            switch (below(4)) {
            case 0:  // cut
                input.resize(input.empty() ? 0 : below(input.size() + 1));
                break;
            case 1:  // grow
                input.push_back(byte());
                break;
            default:  // change a byte, or one bit of it
                if (!input.empty()) {
                    auto& b = input[below(input.size())];
                    b = below(2) ? byte() : static_cast<std::uint8_t>(b ^ (1u << below(8)));
                }
            }
        }
    }
    if (below(2))
        fuzz::Repair(input);
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long randomCount = 0;
    unsigned long seed = 1;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--random" || arg == "--seed") && i + 1 < argc)
            (arg == "--random" ? randomCount : seed) = std::strtoul(argv[++i], nullptr, 10);
        else
            paths.push_back(arg);
    }

    std::vector<Bytes> seeds;
    for (const fs::path& file : InputFiles(paths)) {
        seeds.push_back(ReadFile(file));
        LLVMFuzzerTestOneInput(seeds.back().data(), seeds.back().size());
    }
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    for (unsigned long i = 0; i < randomCount; ++i) {
        const Bytes input = RandomInput(rng, seeds);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%s: %zu corpus inputs and %lu random inputs (seed %lu), every property held\n",
                fs::path(argv[0]).filename().c_str(), seeds.size(), randomCount, seed);
    return 0;
}
