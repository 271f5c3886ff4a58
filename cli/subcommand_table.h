#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "card_record.h"
#include "inventory.h"
#include "settings_document.h"
#include "several_ports.h"
#include "subcommands.h"
#include "tls_files.h"

namespace CLI {
class App;
}

// relaycard-cli's commands, one row each: the name and help, the options,
// the file it reads, the ports it runs on by default, how several ports'
// statuses combine, and its body. A new command is one row and one body.

// What the command line gives, as CLI11 fills it.
struct Options {
    std::vector<std::string> ports;
    std::string portsFrom;
    std::string inventory;  // apply --inventory, backup --inventory
    std::string dir;        // backup, restore: DIR
    bool trace = false;
    TlsFiles tls;  // --tls-ca, --tls-cert, --tls-key
    bool paced = false;
    std::string protocol = "auto";
    bool json = false;
    bool verify = false;
    bool check = false;
    bool scanInventory = false;  // scan --inventory
    bool noVerify = false;
    std::string file;
    std::string signalTime;
    std::string delay;
    int entry = 1;  // undo --entry
};

// What a command's body is given besides the port.
struct CommandInputs {
    explicit CommandInputs(const Options& given) : options(given) {}

    const Options& options;
    CardRecord file;          // update: the settings of FILE
    SettingsJson partial;     // apply, diff: the document of FILE
    std::string fileName;     // FILE as the messages name it
    Layout layout = Layout::Single;
    std::map<std::string, std::string> skipped;  // scan: listed ports left alone, and why
    std::vector<InventoryCard> cards;            // --inventory, backup, restore: each port's card
    std::map<std::string, CardRecord> documents;  // restore: each card's settings, by its name
};

// The FILE a command reads, loaded and refused before any port is touched.
enum class FileUse { None, Settings, Partial, Backup };
// The ports a command runs on when none is named.
enum class DefaultPorts { Com1, EveryListed };
// How a command's statuses read. Most: 1 is an internal error, several
// ports give the worst. diff: 1 means "differs" and ranks below every
// failure, its internal error is 7. scan: 0 when a card answered on some
// port, 5 when none passed but one answered, 4 when none did.
enum class Statuses { Worst, Diff, AnyFound };

// A command that talks to cards: what it does on one port.
using CardBody = PortJob (*)(const CommandInputs&);
// A command of this machine alone (`ports`): its whole run, its status.
using MachineBody = int (*)(const Options&);

// Everything of a row but its body.
struct CommandTraits {
    const char* help;
    void (*addOptions)(CLI::App& command, Options& options);
    FileUse file = FileUse::None;
    DefaultPorts ports = DefaultPorts::Com1;
    Statuses statuses = Statuses::Worst;
    bool printsJson = false;
    bool textOnly = false;  // the card has it in the text protocol only
    // Refuses what the parser cannot ("" when good), before any port.
    std::string (*refusal)(const Options& options) = nullptr;
    // Several ports print their sessions' status lines (scan keeps its own line only).
    bool statusLines = true;
    // With --json on one port, the port's entry as several ports print it
    // ({"status", "messages", ...}), whatever the outcome (apply, diff).
    bool jsonReport = false;
    // Every port is a card with a name (backup): the inventory's, else its port's.
    bool namesCards = false;
    // After every port's run (backup's index): empty, or why the file it writes
    // failed (the internal-error status, as for stdout).
    // `entries`: each port's result entry.
    std::string (*afterRun)(const CommandInputs& inputs, const std::vector<int>& statuses,
                            const std::vector<SettingsJson>& entries) = nullptr;
};

// The body is the constructor's to take, so a row without one does not build.
struct Subcommand {
    Subcommand(const char* commandName, const CommandTraits& commandTraits, CardBody onCards)
        : name(commandName), traits(commandTraits), body(onCards)
    {
    }
    Subcommand(const char* commandName, const CommandTraits& commandTraits, MachineBody alone)
        : name(commandName), traits(commandTraits), body(alone)
    {
    }

    const char* name;
    CommandTraits traits;
    std::variant<CardBody, MachineBody> body;
};

const std::vector<Subcommand>& Subcommands();

// The status of a run that threw.
int InternalStatus(Statuses statuses);
// Several ports' statuses as one.
int CombinedStatus(Statuses statuses, const std::vector<int>& each);
