#include "several_ports.h"

#include <exception>
#include <sstream>

#include "exit_codes.h"
#include "port_threads.h"
#include "shown_text.h"

namespace {

struct PortRun {
    std::ostringstream out, err, trace;
    PortResult result;
    std::string internalError;  // what a throw said; empty when the run ended normally
};

void PrintPrefixed(std::ostream& to, const std::string& name, const std::string& text)
{
    for (const std::string& line : SplitLines(text))
        to << name << ": " << line << '\n';
    to.flush();
}

void RunOne(const PortAddress& port, const CRC16& tables, const PortJob& job, const SeveralPortsOptions& options,
            PortRun& run)
{
    // Nothing may leave a thread: an exception there would end the program.
    try {
        PortSession session(port, tables, run.out, run.err, options.trace ? &run.trace : nullptr);
        session.view().setNamesDevice(false);  // every line is printed under the port's name
        run.result = job(session);
        return;
    } catch (const std::exception& error) {
        run.internalError = std::string("internal error: ") + error.what();
    } catch (...) {
        run.internalError = "internal error: an unknown exception";
    }
    run.result = PortResult{};
    run.result.status = options.internalStatus;
}

}  // namespace

std::vector<int> RunOnPorts(const std::vector<PortAddress>& ports, const CRC16& tables, const PortJob& job,
                            const SeveralPortsOptions& options, std::ostream& out, std::ostream& err,
                            std::vector<SettingsJson>* entries)
{
    std::vector<PortRun> runs(ports.size());
    PortThreads threads;
    threads.start(ports.size(), [&](std::size_t i) { RunOne(ports[i], tables, job, options, runs[i]); });

    SettingsJson document = SettingsJson::object();
    std::vector<int> statuses;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.wait(i);
        const std::string name = ShownText(i < options.names.size() ? options.names[i] : ports[i].name());
        PortRun& run = runs[i];
        statuses.push_back(run.result.status);
        if (entries)
            entries->push_back(run.result.entry);
        // A run that threw says so where that port's lines go.
        if (!run.internalError.empty())
            (options.messages ? run.err : run.out) << run.internalError << '\n';
        PrintPrefixed(err, name, run.trace.str());
        if (options.messages)
            PrintPrefixed(err, name, run.err.str());
        if (!options.json) {
            PrintPrefixed(out, name, run.out.str());
            continue;
        }
        SettingsJson entry = {{"status", run.result.status}};
        if (i < options.names.size())
            entry["port"] = ports[i].name();
        if (options.messages)
            entry["messages"] = SplitLines(run.err.str());
        if (run.result.entry.is_object())
            entry.update(run.result.entry);
        if (!run.internalError.empty())
            entry["error"] = run.internalError;
        document[name] = entry;
    }
    if (options.json)
        out << document.dump(2) << std::endl;
    return statuses;
}

int WorstStatus(const std::vector<int>& statuses, bool diff)
{
    const int internal = diff ? ExitDiffInternal : ExitInternal;
    // Doubled, so that "would change" (apply --check) fits between success and the failures.
    auto rank = [internal](int status) {
        return status == internal ? 1000 : status == ExitWouldChange ? 1 : 2 * status;
    };
    int worst = ExitSuccess;
    for (int status : statuses)
        if (rank(status) > rank(worst))
            worst = status;
    return worst;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
