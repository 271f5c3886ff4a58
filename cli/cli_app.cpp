#include "cli_app.h"

#include <iostream>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "backup.h"
#include "checked_output.h"
#include "command_file.h"
#include "crc16.h"
#include "exit_codes.h"
#include "interrupt_report.h"
#include "port_arguments.h"
#include "port_list.h"
#include "relaycard_version.h"
#include "several_ports.h"
#include "subcommand_table.h"
#include "tee_stream.h"

namespace {

// "poll, update, ... scan or ports", and where to read more.
std::string CommandList()
{
    std::string list;
    const std::vector<Subcommand>& rows = Subcommands();
    for (std::size_t i = 0; i < rows.size(); ++i)
        list += (i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + std::string(rows[i].name);
    return list + "\nRun with --help for more information.";
}

// The TLS files named on the command line over those of the environment, on
// every TLS port; a key file others may read is warned about once.
void UseTlsOptions(const TlsFiles& given, std::vector<PortAddress>& ports)
{
    std::set<std::string> warned;
    for (PortAddress& port : ports) {
        if (!port.network().tls)
            continue;
        port.setTlsFiles(Overlaid(port.network().tlsFiles, given));
        const std::string key = port.network().tlsFiles.key;
        if (const std::string warning = KeyFileWarning(key); !warning.empty() && warned.insert(key).second)
            std::cerr << warning << std::endl;
    }
}

// TLS files given (options or RELAYCARD_TLS_*) where no port is a TLS port
// would go unused while the session runs in the clear: why that is refused,
// or empty.
std::string UnusedTlsFiles(const TlsFiles& given, const std::vector<PortAddress>& ports)
{
    for (const PortAddress& port : ports)
        if (port.network().tls || port.resolved().network().tls)
            return {};
    const TlsFiles environment = TlsFilesFromEnvironment();
    const char* named = !given.ca.empty()               ? "--tls-ca"
                        : !given.cert.empty()           ? "--tls-cert"
                        : !given.key.empty()            ? "--tls-key"
                        : !environment.ca.empty()       ? "RELAYCARD_TLS_CA"
                        : !environment.cert.empty()     ? "RELAYCARD_TLS_CERT"
                        : !environment.key.empty()      ? "RELAYCARD_TLS_KEY"
                                                        : nullptr;
    if (!named)
        return {};
    return std::string(named) +
           ": no port is a TLS port, so it would go unused and the session would run in the clear; name the "
           "device server's TLS port as rfc2217+tls://HOST:PORT or tcp+tls://HOST:PORT (or leave the TLS files "
           "out); nothing was sent";
}

// --port and --ports-from, each resolved, none twice. False after saying why.
bool ChoosePorts(const Options& options, std::vector<PortAddress>& ports)
{
    for (const std::string& name : options.ports) {
        std::string problem;
        const auto port = PortAddress::Parse(name, problem);
        if (!port) {
            std::cerr << "--port: " << problem << "\nRun with --help for more information." << std::endl;
            return false;
        }
        ports.push_back(*port);
    }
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
    UseTlsOptions(options.tls, ports);
    return true;
}

// The command line as CLI11 reads it: the options and one app per row.
struct CommandLine {
    Options options;
    CLI::App app{"Reads and writes the settings of the UPS relay card over a serial line.\n"
                 "Text protocol at 2400 baud first, Modbus RTU at 9600 baud second.\n"
                 "With several ports (--port more than once, or --ports-from) poll, update, apply,\n"
                 "diff, defaults, set-times, undo and backup run on all of them at once, each line prefixed by its\n"
                 "port; apply --inventory, backup --inventory and restore on a site's cards by name.",
                 "relaycard-cli"};

    CommandLine();
    // The row of the command given; null before parsing or when none was.
    const Subcommand* chosen() const;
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
                   "name such as ttyUSB0 or a /dev/serial/by-id name, or a device server's port: " +
                       DeviceServerForms(true) + "; repeat for several ports (default COM1)")
        ->type_name("PORT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);  // one value each: a misspelt command after it is not a port
    app.add_option("--ports-from", options.portsFrom,
                   "read ports from FILE, one a line (blank lines and # comments skipped)")
        ->type_name("FILE");
    app.add_flag("--trace", options.trace,
                 "print every frame sent, received and drained, in hex with a timestamp, and each\n"
                 "open with the modem lines read back, on stderr");
    app.add_option("--tls-ca", options.tls.ca,
                   "PEM file of the CA certificates (or the server's own certificate) a TLS port is checked\n"
                   "against, instead of the system's (also RELAYCARD_TLS_CA)")
        ->type_name("FILE");
    app.add_option("--tls-cert", options.tls.cert,
                   "PEM client certificate for a TLS port whose server demands one (also RELAYCARD_TLS_CERT)")
        ->type_name("FILE");
    app.add_option("--tls-key", options.tls.key, "PEM key of --tls-cert, unencrypted (also RELAYCARD_TLS_KEY)")
        ->type_name("FILE");
    app.add_flag("--paced", options.paced,
                 "the window's fixed timing: sleep each exchange's fixed time, then read to its limit\n"
                 "(by default a read ends as soon as the reply is complete, at the same deadline)");
    // Also before the command, as --trace and the other options are taken.
    app.add_flag("--json", options.json, "print JSON (poll, apply, diff, scan and ports)");
    app.add_option("--protocol", options.protocol,
                   "auto: the text protocol, then Modbus RTU when it fails (the window's way); text or\n"
                   "modbus: that protocol alone (scan says which one a card answered)")
        ->type_name("auto|text|modbus")
        ->check(CLI::IsMember({"auto", "text", "modbus"}));
    for (const Subcommand& row : Subcommands()) {
        CLI::App* command = app.add_subcommand(row.name, row.traits.help);
        row.traits.addOptions(*command, options);
        command->footer(ExitCodeHelp);
    }
}

const Subcommand* CommandLine::chosen() const
{
    for (const Subcommand& row : Subcommands())
        if (app.get_subcommand(row.name)->parsed())
            return &row;
    return nullptr;
}

// Refuses what the parser cannot: JSON from a command that prints none, a
// text-only command with --protocol modbus, the command's own refusals.
// 0 when the line is good.
int RefusedCombination(const Subcommand& command, const Options& options)
{
    if (options.json && !command.traits.printsJson) {
        std::cerr << "--json: " << command.name << " prints no JSON (poll, diff, apply, scan and ports do)"
                  << std::endl;
        return ExitBadInput;
    }
    if (options.protocol == "modbus" && command.traits.textOnly) {
        std::cerr << command.name
                  << ": the card has this command only in the text protocol; --protocol modbus cannot "
                     "send it (use --protocol text or auto); nothing was sent"
                  << std::endl;
        return ExitBadInput;
    }
    if (command.traits.refusal) {
        if (const std::string refusal = command.traits.refusal(options); !refusal.empty()) {
            std::cerr << refusal << std::endl;
            return ExitBadInput;
        }
    }
    return 0;
}

// The ports the command runs on: those named (or the inventory's), else its default: every
// serial port of the machine, or COM1. A listed port whose open can block
// for seconds is left alone (`skipped`: name -> why); named, it is run on.
// False, having said why, when there are none.
bool PortsToRun(const Subcommand& command, const Options& options, const std::vector<InventoryCard>& cards,
                std::vector<PortAddress>& chosen, std::map<std::string, std::string>& skipped, int& status)
{
    status = ExitBadInput;
    if (!ChoosePorts(options, chosen))
        return false;
    if (!cards.empty()) {
        for (const InventoryCard& card : cards)
            chosen.push_back(card.port);
        UseTlsOptions(options.tls, chosen);
    }
    if (chosen.empty() && command.traits.ports == DefaultPorts::EveryListed) {
        for (const SerialPortInfo& info : ListSerialPorts()) {
            chosen.push_back(PortAddress::Device(info.device));
            if (!info.inUse.empty())
                skipped[info.device] = info.inUse + ": frames sent there would reach it; scan it alone with --port";
            else if (info.bluetooth)
                skipped[info.device] = "a Bluetooth link: opening it connects to the remote device, which can take "
                                       "seconds; scan it alone with --port";
        }
        if (chosen.empty()) {
            std::cerr << "no serial ports found; name them with --port" << std::endl;
            status = ExitNoReply;
            return false;
        }
    }
    if (chosen.empty()) {
        chosen.push_back(PortAddress::Com(1));
        // The port no one named may be this machine's own terminal (COM1 is
        // the first UART, often the serial console): frames and line settings
        // would land on it.
        const PortAddress com1 = chosen.front().resolved();
        if (com1.scheme() == PortScheme::Serial) {
            if (const std::string inUse = TerminalInUse(com1.device()); !inUse.empty()) {
                const std::string variable = chosen.front().deviceVariable();
                std::cerr << "no --port given, and COM1 is " << com1.device()
                          << (variable.empty() ? " here" : " (" + variable + ")") << ": " << inUse
                          << "; it is opened only when named: name the card's port with --port; nothing was sent"
                          << std::endl;
                status = ExitOpenFailed;
                return false;
            }
        }
    }
    if (const std::string unused = UnusedTlsFiles(options.tls, chosen); !unused.empty()) {
        std::cerr << unused << std::endl;
        return false;
    }
    return true;
}

// Each port a card named after it, "-2", "-3" after a name already taken.
void NameCards(const std::vector<PortAddress>& ports, std::vector<InventoryCard>& cards)
{
    std::set<std::string> taken;
    for (const PortAddress& port : ports) {
        const std::string base = CardNameOfPort(port.name());
        std::string name = base;
        for (int n = 2; !taken.insert(name).second; ++n)
            name = base + "-" + std::to_string(n);
        InventoryCard card;
        card.name = name;
        card.port = port;
        cards.push_back(card);
    }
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

// The body on one port, with the timing and protocols asked for.
PortJob JobFor(CardBody body, const CommandInputs& inputs)
{
    const Options& options = inputs.options;
    const ReplyWait wait = options.paced ? ReplyWait::Fixed : ReplyWait::Early;
    const ProtocolChoice protocols = options.protocol == "text"     ? ProtocolChoice::Text
                                     : options.protocol == "modbus" ? ProtocolChoice::Modbus
                                                                    : ProtocolChoice::Auto;
    return [job = body(inputs), wait, protocols](PortSession& session) {
        session.commands().SetReplyWait(wait);
        session.setProtocols(protocols);
        PortResult result = job(session);
        session.forgetUnsentWrite();
        return result;
    };
}

// Runs a command that talks to cards, on one port or on several at once.
int RunOnCards(const Subcommand& command, CardBody body, const Options& options)
{
    CommandInputs inputs(options);
    if (!options.inventory.empty()) {
        if (const std::string problem = LoadInventory(options.inventory, inputs.cards); !problem.empty()) {
            std::cerr << "--inventory: " << problem << std::endl;
            return ExitBadInput;
        }
    }
    if (command.traits.file == FileUse::Backup) {
        if (const std::string problem = LoadBackup(options.dir, inputs.cards, inputs.documents); !problem.empty()) {
            std::cerr << command.name << ": " << problem << "; nothing was sent" << std::endl;
            return ExitBadInput;
        }
    }
    std::vector<PortAddress> chosen;
    if (int status = 0; !PortsToRun(command, options, inputs.cards, chosen, inputs.skipped, status))
        return status;
    if (command.traits.namesCards && inputs.cards.empty())
        NameCards(chosen, inputs.cards);
    // Lines and JSON by card name when the ports are cards; scan --inventory names its ports only for the inventory.
    const bool byName = !inputs.cards.empty();
    if (options.scanInventory)
        NameCards(chosen, inputs.cards);
    // A command that runs on every listed port, or on an inventory, speaks per port even when there is one.
    const bool several = chosen.size() > 1 || !options.portsFrom.empty() || !inputs.cards.empty() ||
                         command.traits.ports == DefaultPorts::EveryListed;
    if (!LoadCommandFile(command.traits.file, inputs))
        return ExitBadInput;
    inputs.fileName = options.file == "-" ? "(standard input)" : options.file;
    inputs.layout = several ? Layout::PerPort : Layout::Single;
    const PortJob job = JobFor(body, inputs);

    CRC16 tables;
    LoadCrcTables(tables);
    if (!several) {
        // A JSON report carries the port's messages too, as it does among several ports.
        const bool report = options.json && command.traits.jsonReport;
        std::ostringstream said;
        TeeStream messages(std::cerr, said);
        PortSession session(chosen.front(), tables, std::cout, report ? messages : std::cerr,
                            options.trace ? &std::cerr : nullptr);
        const PortResult result = job(session);
        const int status = result.status;
        if (report) {
            SettingsJson entry = {{"status", status}, {"messages", SplitLines(said.str())}};
            if (result.entry.is_object())
                entry.update(result.entry);
            std::cout << entry.dump(2) << std::endl;
        }
        if (options.ports.empty() && (status == ExitOpenFailed || status == ExitNoReply || status == ExitRejected))
            std::cerr << DefaultPortNote(chosen.front()) << std::endl;
        return status;
    }
    SeveralPortsOptions run;
    run.trace = options.trace;
    run.json = options.json;
    run.messages = command.traits.statusLines;
    run.internalStatus = InternalStatus(command.traits.statuses);
    for (const InventoryCard& card : inputs.cards)
        if (byName)
            run.names.push_back(card.name);
    // scan --inventory prints the inventory alone on stdout; its port lines go to stderr.
    std::ostream& out = options.scanInventory ? std::cerr : std::cout;
    std::vector<SettingsJson> entries;
    const std::vector<int> statuses = RunOnPorts(chosen, tables, job, run, out, std::cerr, &entries);
    int status = CombinedStatus(command.traits.statuses, statuses);
    if (command.traits.afterRun) {
        if (const std::string problem = command.traits.afterRun(inputs, statuses, entries); !problem.empty()) {
            std::cerr << command.name << ": " << problem << std::endl;
            // A file written after the run (backup's index) that did not arrive, as stdout's.
            status = WorstStatus({status, InternalStatus(command.traits.statuses)});
        }
    }
    return status;
}

// The command's body: on cards, or on this machine alone.
int Run(const Subcommand& command, const Options& options)
{
    if (const int refused = RefusedCombination(command, options))
        return refused;
    if (const auto* body = std::get_if<CardBody>(&command.body))
        return RunOnCards(command, *body, options);
    return std::get<MachineBody>(command.body)(options);
}

// stdout as the commands print it, kept to say whether it all arrived. Never
// destroyed: std::cout writes through it until the very end of the program,
// after the static objects have gone.
CheckedOutput& Stdout()
{
    static CheckedOutput* const output = new CheckedOutput(stdout);
    return *output;
}

// Whether everything printed on stdout reached it (a full disk, /dev/full);
// false after saying why on stderr.
bool OutputDelivered()
{
    std::cout.flush();
    const std::string failure = Stdout().failure();
    if (failure.empty())
        return true;
    std::cerr << "relaycard-cli: the output could not be written to stdout: " << failure << std::endl;
    return false;
}

}  // namespace

int RunCli(int argc, char** argv)
{
    std::cout.rdbuf(&Stdout());
    CommandLine line;
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::ExtrasError& error) {
        // A word where the command goes is a misspelt command, whatever came before it.
        const std::vector<std::string> extras = line.app.remaining();
        if (line.app.get_subcommands().empty() && !extras.empty() && extras.front().rfind('-', 0) != 0) {
            std::cerr << extras.front() << ": no such command; the command is one of " << CommandList()
                      << std::endl;
            return ExitBadInput;
        }
        line.app.exit(error);
        return ExitBadInput;
    } catch (const CLI::ParseError& error) {
        const int status = line.app.exit(error);  // --help and --version too
        if (!OutputDelivered())
            return ExitInternal;
        return status == 0 ? ExitSuccess : ExitBadInput;
    }
    const Subcommand* command = line.chosen();
    if (!command) {
        std::cerr << "A command is required: " << CommandList() << std::endl;
        return ExitBadInput;
    }
    InstallInterruptReport();
    try {
        const int status = Run(*command, line.options);
        // What was not printed did not happen: a success (or diff's
        // "differs") whose output is lost is not one.
        if (!OutputDelivered() && (status == ExitSuccess || status == ExitDiffers))
            return InternalStatus(command->traits.statuses);
        return status;
    } catch (const std::exception& error) {
        std::cerr << "relaycard-cli: internal error: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "relaycard-cli: internal error: an unknown exception" << std::endl;
    }
    return InternalStatus(command->traits.statuses);
}
