/*
 * Declares the commands as constant rows and hands them out through Subcommands(). In a row, one
 * callback binds CLI11 options to an Options, an optional refusal judges the parsed Options and
 * returns a message or an empty string, and the body turns CommandInputs into a PortJob for a
 * port's session. Jobs run on a thread per port, so their lambdas copy what they need out of
 * CommandInputs instead of referring to it. History and Ports differ: their bodies take the
 * Options alone and return a status directly. InternalStatus and CombinedStatus settle the exit
 * status by the row's Statuses.
 */
#include "subcommand_table.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "apply.h"
#include "backup.h"
#include "exit_codes.h"
#include "port_list.h"
#include "ports_listing.h"
#include "time_edits.h"

namespace {

// The window's decimal conversion and range, checked before the port is
// touched. (CLI11's own integer options would read "010" as octal.)
CLI::Validator WholeNumberIn(int low, int high)
{
    const std::string range = std::to_string(low) + ".." + std::to_string(high);
    // An empty string from the lambda lets the text pass; anything else is the parser's error
    // message. With bounds 1 and 60, "60" passes and "61" gives "61 is out of range 1..60". The
    // bounds are captured by value because the validator outlives this call. The text is only
    // checked, not rewritten, so the option keeps it as typed.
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

// For commands that cannot run without a FILE: required() makes the parser refuse its absence.
// Apply adds its own optional FILE instead, since --inventory can take its place.
void AddFile(CLI::App& command, Options& options, const char* help)
{
    command.add_option("FILE", options.file, help)->required();
}

int ListPorts(const Options& options)
{
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    if (options.json)
        std::cout << PortListJson(ports).dump(2) << std::endl;
    else
        std::cout << PortListText(ports);
    // An empty list is still a success. The notice goes to stderr so that stdout holds nothing but
    // the list, which matters to a reader of the JSON.
    if (ports.empty())
        std::cerr << "no serial ports found" << std::endl;
    return ExitSuccess;
}

// The traits are filled by position, so a new field in the middle of CommandTraits would shift the
// values of these rows. Here the last one, true, is printsJson; everything after it keeps its
// default.
const Subcommand Poll{
    "poll",
    {"read the card's settings and print them",
     [](CLI::App& command, Options& options) {
         command.add_flag("--json", options.json, "print JSON that `update` takes back");
     },
     FileUse::None, DefaultPorts::Com1, Statuses::Worst, true},
    [](const CommandInputs& in) -> PortJob {
        return [json = in.options.json, layout = in.layout](PortSession& session) {
            return PollOnPort(session, json, layout);
        };
    }};

const Subcommand Update{
    "update",
    {"write the settings of FILE (as `poll --json` prints them) to the card",
     [](CLI::App& command, Options& options) {
         AddFile(command, options, "JSON file, - for standard input");
         command.add_flag("--verify", options.verify,
                          "poll the card back after the write and compare every setting sent (exit 6 on a "
                          "difference)");
     },
     FileUse::Settings},
    [](const CommandInputs& in) -> PortJob {
        return [file = in.file, verify = in.options.verify](PortSession& session) {
            // KeepBeforeWrite gives 0 to go on, so any other value ends the port here with nothing
            // sent. It comes first because UpdateOnPort does not record the write itself. The
            // empty entry says that the card was not read beforehand.
            if (const int refused = KeepBeforeWrite(session, {}, "update"))
                return PortResult{refused, {}};
            return UpdateOnPort(session, file, verify, session.protocols());
        };
    }};

const Subcommand Apply{
    "apply",
    {"read the card, lay the settings of FILE over it (any of the keys `poll --json` prints), write only what "
     "differs and read it back; with --inventory, each card of a site to its own settings",
     [](CLI::App& command, Options& options) {
         // Not required(), unlike other commands' FILE: the refusal below decides between FILE and
         // --inventory, which the parser is not told about.
         command.add_option("FILE", options.file, "JSON file, - for standard input (or --inventory)");
         command.add_option("--inventory", options.inventory,
                            "JSON file of cards by name, each with its port, protocol, TLS files and settings, "
                            "run all at once (see the man page)")
             ->type_name("FILE");
         command.add_flag("--check", options.check,
                          "write nothing; print what would change (exit 8 when something would)");
         command.add_flag("--json", options.json,
                          "print {\"status\", \"messages\", \"changed\", \"protocol\", \"before\", \"after\", "
                          "\"changes\"}, on failure too (\"changed\": true once a write went out)");
         command.add_flag("--no-verify", options.noVerify, "skip the read-back after a write");
     },
     FileUse::Partial, DefaultPorts::Com1, Statuses::Worst, true, false,
     [](const Options& options) -> std::string {
         // Equal emptiness covers both wrong cases at once: neither given (true == true) and both
         // given (false == false). Exactly one given makes the sides differ and passes.
         if (options.inventory.empty() == options.file.empty())
             return "apply: give FILE or --inventory FILE, one of them; nothing was sent";
         if (!options.inventory.empty() && (!options.ports.empty() || !options.portsFrom.empty()))
             return "apply --inventory: the inventory names the ports; give no --port or --ports-from";
         return "";
     },
     true, true},
    [](const CommandInputs& in) -> PortJob {
        // The option is negative and the ApplyOptions field positive, hence the negation: without
        // --no-verify the read-back is done.
        const ApplyOptions apply{in.options.check, !in.options.noVerify, in.options.json};
        // Both sources are captured because the choice is made per port: a port with a card in the
        // inventory takes that card's settings, any other takes FILE's document.
        return [partial = in.partial, cards = in.cards, apply](PortSession& session) {
            // An inventory's card: its own settings, and its protocol over --protocol.
            const InventoryCard* card = CardOnPort(cards, session.port().name());
            if (card && card->hasProtocol)
                session.setProtocols(card->protocol);
            return ApplyOnPort(session, card ? card->settings : partial, apply);
        };
    }};

// Statuses::Diff keeps 1 free for "differs", so a run that throws needs its own status. The
// trailing values are printsJson, textOnly, no refusal, statusLines and jsonReport, the last
// giving the entry on failure too.
const Subcommand Diff{
    "diff",
    {"poll the card and print how it differs from the settings FILE gives (exit 0 equal, 1 different)",
     [](CLI::App& command, Options& options) {
         AddFile(command, options,
                 "JSON file with any of the keys `poll --json` prints (only those are compared), - for "
                 "standard input");
         command.add_flag("--json", options.json, "print the differences as JSON, on failure too");
     },
     FileUse::Partial, DefaultPorts::Com1, Statuses::Diff, true, false, nullptr, true, true},
    [](const CommandInputs& in) -> PortJob {
        return [partial = in.partial, fileName = in.fileName, json = in.options.json](PortSession& session) {
            return DiffOnPort(session, partial, fileName, json);
        };
    }};

// No options of its own, but addOptions still gets an empty lambda. The final true is textOnly:
// the command exists in the text protocol alone.
const Subcommand Defaults{
    "defaults",
    {"return the card to its default settings", [](CLI::App&, Options&) {}, FileUse::None, DefaultPorts::Com1,
     Statuses::Worst, false, true},
    [](const CommandInputs&) -> PortJob { return [](PortSession& session) { return DefaultsOnPort(session); }; }};

const Subcommand SetTimes{
    "set-times",
    {"set the input signal confirm time and the delay before shutdown alone (one of them\n"
     "alone: the other as the card holds it, read first)",
     [](CLI::App& command, Options& options) {
         // The times stay strings so that an empty one can mean "not given"; a number would need a
         // value set aside for that. CLI11 runs the range check only on an option that was given,
         // so the empty default is not judged.
         command.add_option("--signal", options.signalTime, "input signal confirm time, seconds")
             ->type_name("N")
             ->check(WholeNumberIn(SignalTimeLeast, SignalTimeMost));
         command.add_option("--delay", options.delay, "delay before shutdown, seconds")
             ->type_name("N")
             ->check(WholeNumberIn(ShutdownDelayLeast, ShutdownDelayMost));
     },
     FileUse::None, DefaultPorts::Com1, Statuses::Worst, false, true,
     [](const Options& options) -> std::string {
         // One time alone is enough to pass: SetTimesOnPort reads the other from the card. With
         // neither there would be nothing to set.
         return options.signalTime.empty() && options.delay.empty()
                    ? "set-times: give --signal, --delay or both; nothing was sent"
                    : "";
     }},
    [](const CommandInputs& in) -> PortJob {
        return [signal = in.options.signalTime, delay = in.options.delay](PortSession& session) {
            return SetTimesOnPort(session, signal, delay);
        };
    }};

// AnyFound makes one answering card a success for the whole scan, however many ports stay silent.
// Further on, the three false values are statusLines, jsonReport and namesCards; statusLines is
// off because ScanPort prints its own line for the port.
const Subcommand Scan{
    "scan",
    {"poll every listed port (or the ones given) at once, read-only, and say where a card answers",
     [](CLI::App& command, Options& options) {
         command.add_flag("--json", options.json, "print an object keyed by port");
         command.add_flag("--inventory", options.scanInventory,
                          "print an inventory of the cards that answered (apply --inventory and backup read it); "
                          "the port lines go to stderr");
     },
     FileUse::None, DefaultPorts::EveryListed, Statuses::AnyFound, true, false,
     [](const Options& options) -> std::string {
         // Each of the two prints a JSON document of its own on stdout, and together they would
         // not parse as one.
         return options.json && options.scanInventory ? "scan: give --json or --inventory, not both" : "";
     },
     false, false, false,
     [](const CommandInputs& in, const std::vector<int>&, const std::vector<SettingsJson>& entries) {
         // Runs after the last port is done, as the inventory needs every port's entry. The empty
         // string returned means no failure, also when no inventory was asked for.
         if (in.options.scanInventory)
             std::cout << ScannedInventory(in.cards, entries).dump(2) << std::endl;
         return std::string();
     }},
    [](const CommandInputs& in) -> PortJob {
        return [skipped = in.skipped](PortSession& session) {
            // A port left alone still gets a job, so that it has a line and an entry saying why;
            // SkipScan sends no command for it.
            const auto skip = skipped.find(session.port().name());
            return skip == skipped.end() ? ScanPort(session) : SkipScan(session, skip->second);
        };
    }};

const Subcommand Backup{
    "backup",
    {"poll every card and save its settings in DIR, one file per card named after it, with an index that "
     "restore reads (DIR/inventory.json)",
     [](CLI::App& command, Options& options) {
         command.add_option("DIR", options.dir, "folder of the backup, made when missing")->required();
         command.add_option("--inventory", options.inventory, "the cards of this inventory, by their names")
             ->type_name("FILE");
     },
     FileUse::None, DefaultPorts::Com1, Statuses::Worst, false, false,
     [](const Options& options) -> std::string {
         // Tested before the folder is made, so that a command line refused for its ports leaves
         // no new folder behind.
         if (!options.inventory.empty() && (!options.ports.empty() || !options.portsFrom.empty()))
             return "backup --inventory: the inventory names the ports; give no --port or --ports-from";
         std::error_code failed;
         // The error code is tested, not the return value, because create_directories returns
         // false for a folder that already exists, which is fine here. The is_directory test then
         // catches a path that exists as something else. Passing the error code makes both calls
         // report failure through it instead of throwing, and u8path reads the name as UTF-8.
         std::filesystem::create_directories(std::filesystem::u8path(options.dir), failed);
         if (failed || !std::filesystem::is_directory(std::filesystem::u8path(options.dir), failed))
             return "backup: " + options.dir + ": not a folder that can be made" +
                    (failed ? ": " + failed.message() : std::string()) + "; nothing was read";
         return "";
     },
     true, false, true,
     [](const CommandInputs& in, const std::vector<int>& statuses, const std::vector<SettingsJson>&) {
         // The statuses go along so that the index can be written with the outcome of each card at
         // hand. A returned text means the index failed, even if every port succeeded.
         return WriteBackupIndex(in.options.dir, in.cards, statuses, std::cerr);
     }},
    [](const CommandInputs& in) -> PortJob {
        return [cards = in.cards, dir = in.options.dir](PortSession& session) {
            const InventoryCard* card = CardOnPort(cards, session.port().name());
            if (card && card->hasProtocol)
                session.setProtocols(card->protocol);
            // The name decides the file the card is saved under: the inventory's when the port has
            // a card there, else one derived from the port's name.
            return BackupOnPort(session, dir, card ? card->name : CardNameOfPort(session.port().name()));
        };
    }};

const Subcommand Restore{
    "restore",
    {"write each card of a backup (DIR/inventory.json and its files) back, as update --verify does",
     [](CLI::App& command, Options& options) {
         command.add_option("DIR", options.dir, "folder that backup wrote")->required();
     },
     FileUse::Backup, DefaultPorts::Com1, Statuses::Worst, false, false,
     [](const Options& options) -> std::string {
         // Ports given by hand could point at a port without a card in the index, which the body
         // treats as an internal error.
         return options.ports.empty() && options.portsFrom.empty()
                    ? ""
                    : "restore: the backup's index names the ports; give no --port or --ports-from";
     }},
    [](const CommandInputs& in) -> PortJob {
        return [cards = in.cards, documents = in.documents](PortSession& session) {
            const InventoryCard* card = CardOnPort(cards, session.port().name());
            // The throw ends this port alone with the internal-error status; RunOnPorts lets the
            // other ports finish.
            if (!card)  // every port comes from the index
                throw std::logic_error("restore: a port that is no card of the backup");
            // Set before session.protocols() is read for the update below, or the card would be
            // written with the command line's protocol instead of its own.
            if (card->hasProtocol)
                session.setProtocols(card->protocol);
            if (const int refused = KeepBeforeWrite(session, {}, "restore"))
                return PortResult{refused, {}};
            return UpdateOnPort(session, documents.at(card->name), true, session.protocols());
        };
    }};

const Subcommand History{
    "history",
    {"print the history of writes: before each write by this tool or the window, what was known of the "
     "card (of every card, or of the ports given), newest first",
     [](CLI::App&, Options&) {}, FileUse::None, DefaultPorts::Com1, Statuses::Worst, false, false,
     [](const Options& options) -> std::string {
         return options.portsFrom.empty() ? "" : "history takes its ports with --port, not --ports-from";
     }},
    [](const Options& options) -> int {
        // Every name is parsed before anything is printed, so one bad name ends the command with
        // its message and no partial history. With no --port the list stays empty, which
        // PrintHistory takes as every card.
        std::vector<PortAddress> ports;
        for (const std::string& name : options.ports) {
            std::string problem;
            const auto port = PortAddress::Parse(name, problem);
            if (!port) {
                std::cerr << "history: " << problem << std::endl;
                return ExitBadInput;
            }
            ports.push_back(*port);
        }
        return PrintHistory(ports);
    }};

const Subcommand Undo{
    "undo",
    {"write back what the card held before its last write in the history (or the one --entry names, as "
     "history numbers them), as update --verify does; refused when nothing was known of the card then",
     [](CLI::App& command, Options& options) {
         // The range only bounds what a card's history can hold at most. Whether this card has
         // that many writes is checked in UndoOnPort, once the port is known.
         command.add_option("--entry", options.entry, "the write to undo, 1 the last (see history)")
             ->type_name("N")
             ->check(CLI::Range(1, static_cast<int>(HistoryPerCard)));
     },
     FileUse::None, DefaultPorts::Com1, Statuses::Worst},
    [](const CommandInputs& in) -> PortJob {
        return [entry = in.options.entry](PortSession& session) { return UndoOnPort(session, entry); };
    }};

// ListPorts is an int(const Options&), so it picks the MachineBody constructor. No session is
// opened for this command.
const Subcommand Ports{
    "ports",
    {"list the serial ports of this machine",
     [](CLI::App& command, Options& options) { command.add_flag("--json", options.json, "print a JSON array"); },
     FileUse::None, DefaultPorts::Com1, Statuses::Worst, true, false,
     [](const Options& options) -> std::string {
         return options.ports.empty() && options.portsFrom.empty()
                    ? ""
                    : "ports lists every serial port; it takes no --port or --ports-from";
     }},
    ListPorts};

}  // namespace

const std::vector<Subcommand>& Subcommands()
{
    // The rows have internal linkage, so a command left out of this list cannot be reached. The
    // first call copies them, and must therefore come after this file's constants are initialized,
    // as a call from main does.
    static const std::vector<Subcommand> rows = {Poll, Update, Apply,   Diff,    Defaults, SetTimes,
                                                 Scan, Backup, Restore, History, Undo,     Ports};
    return rows;
}

int InternalStatus(Statuses statuses) { return statuses == Statuses::Diff ? ExitDiffInternal : ExitInternal; }

int CombinedStatus(Statuses statuses, const std::vector<int>& each)
{
    if (statuses != Statuses::AnyFound)
        return WorstStatus(each, statuses == Statuses::Diff);
    // A card that answered with replies that failed their checks was found
    // all the same; it is not "no card".
    int found = ExitNoReply;
    for (int status : each)
        if (status == ExitSuccess)
            return ExitSuccess;
        else if (status == ExitRejected)
            found = ExitRejected;
    return found;
}
