#include "cli_app.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>

#include "apply.h"
#include "card_commands.h"
#include "card_record.h"
#include "crc16.h"
#include "document_shape.h"
#include "exit_codes.h"
#include "port_arguments.h"
#include "port_list.h"
#include "ports_listing.h"
#include "relaycard_version.h"
#include "settings_document.h"
#include "several_ports.h"
#include "subcommands.h"

namespace {

const char* const CommandList = "poll, update, apply, diff, defaults, set-times, scan or ports\n"
                                "Run with --help for more information.";

struct Options {
    std::vector<std::string> ports;
    std::vector<PortAddress> portAddresses;  // of `ports`, parsed as CLI11 checked them
    std::string portsFrom;
    bool trace = false;
    bool paced = false;
    std::string protocol = "auto";
    bool json = false;
    bool verify = false;
    bool check = false;
    bool noVerify = false;
    std::string file;
    std::string signalTime;
    std::string delay;
};

// A settings file, or standard input for "-": at most one byte past the
// document's limit, so that a larger file (or /dev/zero) is refused by its
// size, not read to the end. False with the reason in `problem`.
bool ReadDocument(const std::string& path, std::string& text, std::string& problem)
{
    std::istream* in = &std::cin;
    std::ifstream file;
    if (path != "-") {
        // The name is UTF-8 on every platform (Windows' own would be the ANSI code page).
        const std::filesystem::path where = std::filesystem::u8path(path);
        std::error_code ignored;
        if (std::filesystem::is_directory(where, ignored)) {
            problem = "is a directory; name the settings file in it";
            return false;
        }
        file.open(where, std::ios::binary);
        if (!file) {
            problem = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    text.resize(DocumentSizeLimit + 1);
    in->read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in->gcount()));
    if (in->bad()) {
        problem = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The partial document of an apply file, refused before any port is touched.
bool LoadApplyFile(const std::string& path, SettingsJson& partial)
{
    std::string text, problem;
    if (!ReadDocument(path, text, problem)) {
        std::cerr << path << ": " << problem << std::endl;
        return false;
    }
    const std::string refusal = LoadApplyDocument(text, partial);
    if (!refusal.empty())
        std::cerr << path << ": " << refusal << std::endl;
    return refusal.empty();
}

// The settings of an update or diff file, refused before any port is touched.
bool LoadSettingsFile(const std::string& path, CardRecord& record)
{
    std::string text, problem;
    if (!ReadDocument(path, text, problem)) {
        std::cerr << path << ": " << problem << std::endl;
        return false;
    }
    const std::string refusal = SettingsFromJsonText(text, record);
    if (!refusal.empty()) {
        std::cerr << path << ": " << refusal << std::endl;
        return false;
    }
    return true;
}

// The window's decimal conversion and range, checked before the port is
// touched. (CLI11's own integer options would read "010" as octal.)
CLI::Validator WholeNumberIn(int low, int high)
{
    const std::string range = std::to_string(low) + ".." + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            const auto value = ParseInt32(text);
            if (!value)  // the window's own words double the quotes; a console shows them as typed
                return "'" + text + "' is not a whole number " + range;
            if (*value < low || *value > high)
                return text + " is out of range " + range;
            return {};
        },
        "INT in " + range);
}

// --port and --ports-from, each resolved, none twice. False after saying why.
bool ChoosePorts(const Options& options, std::vector<PortAddress>& ports)
{
    ports = options.portAddresses;
    std::vector<std::string> names;
    std::vector<int> lines;  // of the names from the file
    if (!options.portsFrom.empty()) {
        const std::string failure = ReadPortsFile(options.portsFrom, names, &lines);
        if (!failure.empty()) {
            std::cerr << "--ports-from: " << failure << std::endl;
            return false;
        }
        if (names.empty()) {
            std::cerr << "--ports-from: " << options.portsFrom << " names no port" << std::endl;
            return false;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string problem;
        const auto port = PortAddress::Parse(names[i], problem);
        if (!port) {
            std::cerr << "--ports-from: " << options.portsFrom << ":" << lines[i] << ": " << problem << std::endl;
            return false;
        }
        ports.push_back(*port);
    }
    const std::string repeated = RepeatedPort(ports);
    if (!repeated.empty()) {
        std::cerr << "--port: " << repeated << "; each port may be given once" << std::endl;
        return false;
    }
    return true;
}

int ListPorts(bool json)
{
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    if (json)
        std::cout << PortListJson(ports).dump(2) << std::endl;
    else
        std::cout << PortListText(ports);
    if (ports.empty())
        std::cerr << "no serial ports found" << std::endl;
    return ExitSuccess;
}

// The command line as CLI11 reads it: the options and one app per command.
struct CommandLine {
    Options options;
    CLI::App app{"Reads and writes the settings of the UPS relay card over a serial line.\n"
                 "Text protocol at 2400 baud first, Modbus RTU at 9600 baud second.\n"
                 "With several ports (--port more than once, or --ports-from) poll, update, apply,\n"
                 "diff, defaults and set-times run on all of them at once, each line prefixed by its port.",
                 "relaycard-cli"};
    CLI::App* poll = nullptr;
    CLI::App* update = nullptr;
    CLI::App* apply = nullptr;
    CLI::App* diff = nullptr;
    CLI::App* defaults = nullptr;
    CLI::App* times = nullptr;
    CLI::App* scan = nullptr;
    CLI::App* ports = nullptr;

    CommandLine();
};

CommandLine::CommandLine()
{
    app.footer(ExitCodeHelp);
    app.set_version_flag("--version", std::string("relaycard-cli ") + RelaycardVersion,
                         "print the version and exit");
    // At most one; none is caught after parsing, so a misspelt command is
    // named as an unexpected argument rather than as a missing command.
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.add_option("--port", options.ports,
                   "COM1..COM256 (RELAYCARD_COM<n> overrides COM<n>'s device; on Linux COM13 and up have "
                   "only that), a device path, a device "
                   "name such as ttyUSB0 or a /dev/serial/by-id name, or a device server's port: "
                   "rfc2217://HOST:PORT (sets the rate) or tcp://HOST:PORT (fixed 2400 baud); "
                   "repeat for several ports (default COM1)")
        ->type_name("PORT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)  // one value each: a misspelt command after it is not a port
        ->check(CLI::Validator(
            [this](std::string& text) -> std::string {
                std::string problem;
                if (const auto address = PortAddress::Parse(text, problem))
                    options.portAddresses.push_back(*address);
                return problem;
            },
            ""));
    app.add_option("--ports-from", options.portsFrom,
                   "read ports from FILE, one a line (blank lines and # comments skipped)")
        ->type_name("FILE");
    app.add_flag("--trace", options.trace,
                 "print every frame sent, received and drained, in hex with a timestamp, and each\n"
                 "open with the modem lines read back, on stderr");
    app.add_flag("--paced", options.paced,
                 "the window's fixed timing: sleep each exchange's fixed time, then read to its limit\n"
                 "(by default a read ends as soon as the reply is complete, at the same deadline)");
    // Also before the command, as --trace and the other options are taken.
    app.add_flag("--json", options.json, "print JSON (poll, diff, scan and ports)");
    app.add_option("--protocol", options.protocol,
                   "auto: the text protocol, then Modbus RTU when it fails (the window's way); text or\n"
                   "modbus: that protocol alone (scan says which one a card answered)")
        ->type_name("auto|text|modbus")
        ->check(CLI::IsMember({"auto", "text", "modbus"}));

    poll = app.add_subcommand("poll", "read the card's settings and print them");
    poll->add_flag("--json", options.json, "print JSON that `update` takes back");
    update = app.add_subcommand(
        "update", "write the settings of FILE (as `poll --json` prints them) to the card");
    update->add_option("FILE", options.file, "JSON file, - for standard input")->required();
    update->add_flag("--verify", options.verify,
                     "poll the card back after the write and compare every setting sent (exit 6 on a difference)");
    apply = app.add_subcommand("apply", "read the card, lay the settings of FILE over it (any of the keys "
                                        "`poll --json` prints), write only what differs and read it back");
    apply->add_option("FILE", options.file, "JSON file, - for standard input")->required();
    apply->add_flag("--check", options.check, "write nothing; print what would change");
    apply->add_flag("--json", options.json, "print {\"changed\", \"protocol\", \"before\", \"after\", \"changes\"}");
    apply->add_flag("--no-verify", options.noVerify, "skip the read-back after a write");
    diff = app.add_subcommand(
        "diff", "poll the card and print how it differs from FILE (exit 0 equal, 1 different)");
    diff->add_option("FILE", options.file, "JSON file as `poll --json` prints it, - for standard input")
        ->required();
    diff->add_flag("--json", options.json, "print the differences as JSON");
    defaults = app.add_subcommand("defaults", "return the card to its default settings");
    times = app.add_subcommand(
        "set-times", "set the input signal confirm time and the delay before shutdown alone (one of them\n"
                     "alone: the other as the card holds it, read first)");
    times->add_option("--signal", options.signalTime, "input signal confirm time, seconds")
        ->type_name("N")
        ->check(WholeNumberIn(1, 9));
    times->add_option("--delay", options.delay, "delay before shutdown, seconds")
        ->type_name("N")
        ->check(WholeNumberIn(0, 9999));
    scan = app.add_subcommand(
        "scan", "poll every listed port (or the ones given) at once, read-only, and say where a card answers");
    scan->add_flag("--json", options.json, "print an object keyed by port");
    ports = app.add_subcommand("ports", "list the serial ports of this machine");
    ports->add_flag("--json", options.json, "print a JSON array");
    for (CLI::App* command : {poll, update, apply, diff, defaults, times, scan, ports})
        command->footer(ExitCodeHelp);
}

// Refuses what the parser cannot: a command that needs no port given ports, a
// text-only command with --protocol modbus. 0 when the line is good.
int RefusedCombination(const CommandLine& line)
{
    const Options& options = line.options;
    if (line.ports->parsed() && (!options.ports.empty() || !options.portsFrom.empty())) {
        std::cerr << "ports lists every serial port; it takes no --port or --ports-from" << std::endl;
        return ExitBadInput;
    }
    if (options.json &&
        !(line.poll->parsed() || line.diff->parsed() || line.apply->parsed() || line.scan->parsed() ||
          line.ports->parsed())) {
        std::cerr << "--json: " << line.app.get_subcommands().front()->get_name()
                  << " prints no JSON (poll, diff, apply, scan and ports do)" << std::endl;
        return ExitBadInput;
    }
    if (options.protocol == "modbus" && (line.defaults->parsed() || line.times->parsed())) {
        std::cerr << (line.defaults->parsed() ? "defaults" : "set-times")
                  << ": the card has this command only in the text protocol; --protocol modbus cannot "
                     "send it (use --protocol text or auto); nothing was sent"
                  << std::endl;
        return ExitBadInput;
    }
    if (line.times->parsed() && options.signalTime.empty() && options.delay.empty()) {
        std::cerr << "set-times: give --signal, --delay or both; nothing was sent" << std::endl;
        return ExitBadInput;
    }
    return 0;
}

// The ports the command runs on: those named, else for scan every serial
// port of the machine, else COM1. Scan leaves alone the listed ports whose
// open can block for seconds (`skipped`: name -> why); named, they are
// scanned. False, having said why, when there are none.
bool PortsToRun(const CommandLine& line, std::vector<PortAddress>& chosen,
                std::map<std::string, std::string>& skipped, int& status)
{
    status = ExitBadInput;
    if (!ChoosePorts(line.options, chosen))
        return false;
    if (chosen.empty() && line.scan->parsed()) {
        for (const SerialPortInfo& info : ListSerialPorts()) {
            chosen.push_back(PortAddress::Device(info.device));
            if (info.bluetooth)
                skipped[info.device] = "a Bluetooth link: opening it connects to the remote device, which can take "
                                       "seconds; scan it alone with --port";
        }
        if (chosen.empty()) {
            std::cerr << "no serial ports found; name them with --port" << std::endl;
            status = ExitNoReply;
            return false;
        }
    }
    if (chosen.empty())
        chosen.push_back(PortAddress::Com(1));
    return true;
}

// Said after a failure on the port no one named: which port that was, and
// which device it is here.
std::string DefaultPortNote(const PortAddress& port)
{
    const std::string device = port.device();
    const std::string variable = port.deviceVariable();
    return "no --port given, so " + port.name() + " was used" +
           (device.empty() ? std::string()
                           : ", which is " + device + (variable.empty() ? " here" : " (" + variable + ")")) +
           "; name the card's port with --port";
}

// What the command does on one port, with the timing and protocols asked for.
PortJob JobFor(const CommandLine& line, const CardRecord& file, const SettingsJson& partial, Layout layout,
               const std::map<std::string, std::string>& skipped)
{
    const Options& options = line.options;
    const std::string fileName = options.file == "-" ? "(standard input)" : options.file;
    PortJob job;
    if (line.poll->parsed())
        job = [json = options.json, layout](PortSession& session) { return PollOnPort(session, json, layout); };
    else if (line.update->parsed())
        job = [file, verify = options.verify](PortSession& session) { return UpdateOnPort(session, file, verify); };
    else if (line.apply->parsed())
        job = [partial, layout, apply = ApplyOptions{options.check, !options.noVerify, options.json}](
                  PortSession& session) { return ApplyOnPort(session, partial, apply, layout); };
    else if (line.diff->parsed())
        job = [file, fileName, json = options.json, layout](PortSession& session) {
            return DiffOnPort(session, file, fileName, json, layout);
        };
    else if (line.defaults->parsed())
        job = [](PortSession& session) { return DefaultsOnPort(session); };
    else if (line.times->parsed())
        job = [signal = options.signalTime, delay = options.delay](PortSession& session) {
            return SetTimesOnPort(session, signal, delay);
        };
    else
        job = [skipped](PortSession& session) {
            const auto skip = skipped.find(session.port().name());
            return skip == skipped.end() ? ScanPort(session) : SkipScan(session, skip->second);
        };
    const ReplyWait wait = options.paced ? ReplyWait::Fixed : ReplyWait::Early;
    const ProtocolChoice protocols = options.protocol == "text"     ? ProtocolChoice::Text
                                     : options.protocol == "modbus" ? ProtocolChoice::Modbus
                                                                    : ProtocolChoice::Auto;
    return [command = std::move(job), wait, protocols](PortSession& session) {
        session.commands().SetReplyWait(wait);
        session.commands().SetProtocols(protocols);
        return command(session);
    };
}

// Runs a command that talks to cards, on one port or on several at once.
int RunOnCards(const CommandLine& line)
{
    const Options& options = line.options;
    std::vector<PortAddress> chosen;
    std::map<std::string, std::string> skipped;
    if (int status = 0; !PortsToRun(line, chosen, skipped, status))
        return status;
    const bool several = chosen.size() > 1 || !options.portsFrom.empty() || line.scan->parsed();

    CardRecord file;
    if ((line.update->parsed() || line.diff->parsed()) && !LoadSettingsFile(options.file, file))
        return ExitBadInput;
    SettingsJson partial;
    if (line.apply->parsed() && !LoadApplyFile(options.file, partial))
        return ExitBadInput;
    const PortJob job = JobFor(line, file, partial, several ? Layout::PerPort : Layout::Single, skipped);

    CRC16 tables;
    LoadCrcTables(tables);
    if (!several) {
        PortSession session(chosen.front(), tables, std::cout, std::cerr, options.trace ? &std::cerr : nullptr);
        const int status = job(session).status;
        if (options.ports.empty() && (status == ExitOpenFailed || status == ExitNoReply || status == ExitRejected))
            std::cerr << DefaultPortNote(chosen.front()) << std::endl;
        return status;
    }
    FleetOptions fleet;
    fleet.trace = options.trace;
    fleet.json = options.json;
    fleet.messages = !line.scan->parsed();
    fleet.internalStatus = line.diff->parsed() ? ExitDiffInternal : ExitInternal;
    const std::vector<int> statuses = RunOnPorts(chosen, tables, job, fleet, std::cout, std::cerr);
    if (line.scan->parsed()) {
        // A card that answered with replies that failed their checks was
        // found all the same; it is not "no card".
        int found = ExitNoReply;
        for (int status : statuses)
            if (status == ExitSuccess)
                return ExitSuccess;
            else if (status == ExitRejected)
                found = ExitRejected;
        return found;
    }
    return WorstStatus(statuses, line.diff->parsed());
}

}  // namespace

int RunCli(int argc, char** argv)
{
    CommandLine line;
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ExtrasError& error) {
        // A word where the command goes is a misspelt command, whatever came before it.
        const std::vector<std::string> extras = line.app.remaining();
        if (line.app.get_subcommands().empty() && !extras.empty() && extras.front().rfind('-', 0) != 0) {
            std::cerr << extras.front() << ": no such command; the command is one of " << CommandList << std::endl;
            return ExitBadInput;
        }
        line.app.exit(error);
        return ExitBadInput;
    } catch (const CLI::ParseError& error) {
        const int status = line.app.exit(error);
        return status == 0 ? ExitSuccess : ExitBadInput;
    }
    if (line.app.get_subcommands().empty()) {
        std::cerr << "A command is required: " << CommandList << std::endl;
        return ExitBadInput;
    }
    try {
        if (const int refused = RefusedCombination(line))
            return refused;
        if (line.ports->parsed())
            return ListPorts(line.options.json);
        return RunOnCards(line);
    } catch (const std::exception& error) {
        std::cerr << "relaycard-cli: internal error: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "relaycard-cli: internal error: an unknown exception" << std::endl;
    }
    // diff's 1 means "differs".
    return line.diff->parsed() ? ExitDiffInternal : ExitInternal;
}
