// relaycard-sim: a relay card on a pseudo-terminal, for the tool, the demo
// and manual testing. Prints the slave path on its first line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "card_simulator.h"
#include "relaycard_version.h"

namespace {

// Returned for a bad command line; a pseudo-terminal that cannot be opened returns 1.
constexpr int ExitUsage = 2;

// The faults' names, a few to a line.
std::string FaultNames()
{
    std::string names;
    std::size_t lineStart = 0;
    for (Fault fault : CardSimulator::AllFaults()) {
        const std::string name = CardSimulator::FaultName(fault);
        // A name starts a new line when it would take the current one past 60 characters,
        // separator not counted. The first four names with their separators fill 45, and 45 + 18
        // for "reject-signal-time" is 63, so it wraps; lineStart becomes 46, the index of the
        // newline just added.
        if (!names.empty())
            names += names.size() - lineStart + name.size() > 60 ? (lineStart = names.size() + 1, ",\n") : ", ";
        names += name;
    }
    return names;
}

// 0..60000 whole milliseconds, nothing after the digits.
std::string LatencyProblem(const std::string& text)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not reset it on success, so an older error would
    // otherwise be taken for a bad number.
    errno = 0;
    const long ms = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
    // For empty text strtol is not called and `end` stays null, so the emptiness test must come
    // before `*end`. Text without digits leaves `end` at its start, where `*end` is not the
    // terminator.
    if (errno != 0 || text.empty() || *end != '\0' || ms < 0 || ms > 60000)
        return "takes 0..60000 milliseconds, got '" + text + "'";
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    SimulatorOptions options;
    bool noPace = false;
    bool textOnly = false;
    bool modbusOnly = false;
    std::string latency;
    std::vector<std::string> faults;

    CLI::App app{"Opens a pseudo-terminal, prints its slave path and answers like the relay card:\n"
                 "the text protocol while the line is at 2400 baud, Modbus RTU (station 1) at 9600.\n"
                 "Runs until interrupted (SIGINT or SIGTERM).",
                 "relaycard-sim"};
    app.set_version_flag("--version", std::string("relaycard-sim ") + RelaycardVersion, "print the version");
    app.add_flag("--no-pace", noPace, "send replies at once instead of at the line's rate");
    app.add_option("--latency", latency, "wait MS milliseconds (0..60000) after a request before answering")
        ->type_name("MS")
        ->check(CLI::Validator(LatencyProblem, ""));
    app.add_flag("--text-only", textOnly, "answer only the text protocol");
    app.add_flag("--modbus-only", modbusOnly, "answer only Modbus RTU");
    // Each --fault takes one name and repeats add up: "--fault silent --fault echo" gives both.
    app.add_option("--fault", faults, "misbehave (repeatable); NAME is one of:\n" + FaultNames())
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](const std::string& name) {
                // CLI11 reads an empty string as accepted and anything else as the error message.
                return CardSimulator::FaultFromName(name) ? std::string() : "unknown fault '" + name + "'";
            },
            ""));
    app.add_flag("--trace", options.trace, "print each frame received and sent on stderr");
    app.failure_message([](const CLI::App* command, const CLI::Error& error) {
        return "relaycard-sim: " + CLI::FailureMessage::simple(command, error);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version arrive here too: exit() prints their text and returns 0. The
        // various codes of real errors all become ExitUsage.
        const int status = app.exit(error);
        return status == 0 ? 0 : ExitUsage;
    }
    if (textOnly && modbusOnly) {
        std::cerr << "relaycard-sim: --text-only and --modbus-only exclude each other" << std::endl;
        return ExitUsage;
    }
    options.pace = !noPace;
    if (!latency.empty())
        options.latencyMs = std::atoi(latency.c_str());  // checked above
    // With neither flag both protocols are answered; both flags together were refused above, so at
    // least one protocol stays on.
    options.text = !modbusOnly;
    options.modbus = !textOnly;
    for (const std::string& name : faults)
        options.faults.insert(*CardSimulator::FaultFromName(name));

    // The signals are taken by sigwait below, in this thread only; the
    // answering thread inherits the block.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must stay ahead of start(): a thread takes its creator's mask when it is created, and a
    // thread with SIGINT unblocked would let the signal end the process before stop() runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CardSimulator simulator(options);
    if (!simulator.start()) {
        std::fprintf(stderr, "relaycard-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", simulator.slavePath().c_str());
    // Output to a pipe is buffered in full, so without this a script reading the path would wait
    // until the program ends.
    std::fflush(stdout);

    int received = 0;
    // sigwait returns 0 once it has taken a signal and an error number otherwise, hence the retry.
    while (sigwait(&signals, &received) != 0) {
    }
    simulator.stop();
    return 0;
}
