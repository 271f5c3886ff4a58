#include "cli_app.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <CLI/CLI.hpp>

#include "card_commands.h"
#include "card_record.h"
#include "com_devices.h"
#include "console_view.h"
#include "crc16.h"
#include "exit_codes.h"
#include "port_choice.h"
#include "settings_format.h"
#include "trace_lines.h"
#include "tricomm.h"

namespace {

struct Options {
    std::string port = "COM1";
    bool trace = false;
    bool json = false;
    std::string file;
    std::string signalTime;
    std::string delay;
};

// One link, one record, one view: what the window holds, for one command.
class Session {
public:
    Session(const Options& options, const PortChoice& port)
        : view_(port.position, port.device, std::cerr), commands_(comm_, tables_, state_, view_)
    {
        LoadCrcTables(tables_);
        if (options.trace) {
            comm_.SetTrace([](TRIComm::Direction direction, const std::uint8_t* bytes, int count) {
                std::cerr << TraceLine(std::chrono::system_clock::now(), direction, bytes, count) << std::endl;
            });
        }
    }

    CardRecord& record() { return view_.record; }
    ConsoleView& view() { return view_; }
    CardCommands& commands() { return commands_; }

    // Adds what the status line and boxes cannot say, and maps to an exit status.
    int finish(CommandOutcome outcome)
    {
        if (comm_.Disconnected())
            std::cerr << "device disconnected: " << comm_.LastDevice() << std::endl;
        if (outcome == CommandOutcome::OpenFailed)
            std::cerr << OpenFailureText(comm_.LastDevice(), comm_.LastOpenFailure()) << std::endl;
        else if (outcome == CommandOutcome::Failed && view_.status().empty())
            std::cerr << "failed: a reply came but did not pass its checks (another station answered?)"
                      << std::endl;
        return ExitCodeOf(outcome);
    }

    // Return Default and Time Setting run only on a port the toggle holds.
    template <typename Command>
    int withHeldPort(Command command)
    {
        const CommandOutcome opened = commands_.TogglePort();
        if (opened != CommandOutcome::Success)
            return finish(opened);
        const CommandOutcome outcome = command();
        commands_.TogglePort();
        return finish(outcome);
    }

private:
    TRIComm comm_;
    CRC16 tables_;
    CommandState state_;
    ConsoleView view_;
    CardCommands commands_;
};

int RunPoll(Session& session, bool json)
{
    const CommandOutcome outcome = session.commands().Poll();
    if (outcome == CommandOutcome::Success) {
        if (json)
            std::cout << SettingsToJson(session.record()).dump(2) << std::endl;
        else
            std::cout << SettingsText(session.record());
    }
    return session.finish(outcome);
}

bool ReadWhole(const std::string& path, std::string& text)
{
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
        return !std::cin.bad();
    }
    // The name is UTF-8 on every platform (Windows' own would be the ANSI code page).
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return !in.bad();
}

int RunUpdate(Session& session, const std::string& path)
{
    std::string text;
    if (!ReadWhole(path, text)) {
        std::cerr << path << ": cannot read: " << std::strerror(errno) << std::endl;
        return ExitBadInput;
    }
    const std::string refusal = SettingsFromJsonText(text, session.record());
    if (!refusal.empty()) {
        std::cerr << path << ": " << refusal << std::endl;
        return ExitBadInput;
    }
    return session.finish(session.commands().UpdateAll());
}

int RunSetTimes(Session& session, const std::string& signalTime, const std::string& delay)
{
    // Time Setting reads the two edits, as in the window.
    session.record().setEditText(CardEdit::Signaltimesetting, signalTime);
    session.record().setEditText(CardEdit::SDDelaytime, delay);
    return session.withHeldPort([&] { return session.commands().TimeSetting(); });
}

// The window's decimal conversion and range, checked before the port is
// touched. (CLI11's own integer options would read "010" as octal.)
CLI::Validator WholeNumberIn(int low, int high)
{
    const std::string range = std::to_string(low) + ".." + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            const auto value = ParseInt32(text);
            if (!value)
                return ConversionErrorText(text);
            if (*value < low || *value > high)
                return text + " is out of range " + range;
            return {};
        },
        "INT in " + range);
}

}  // namespace

int RunCli(int argc, char** argv)
{
    Options options;
    CLI::App app{"Reads and writes the settings of the UPS relay card over a serial line.\n"
                 "Text protocol at 2400 baud first, Modbus RTU at 9600 baud second.",
                 "relaycard-cli"};
    app.footer(ExitCodeHelp);
    // At most one; none is caught after parsing, so a misspelt command is
    // named as an unexpected argument rather than as a missing command.
    app.require_subcommand(0, 1);
    app.fallthrough();
    app.add_option("--port", options.port,
                   "COM1..COM12 (RELAYCARD_COM<n> overrides COM<n>'s device) or a device path")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return ParsePortChoice(text) ? "" : "expected COM1..COM12 or a device path, got " + text;
            },
            "COMn|DEVICE"));
    app.add_flag("--trace", options.trace,
                 "print every frame sent, received and drained, in hex with a timestamp, on stderr");

    CLI::App* poll = app.add_subcommand("poll", "read the card's settings and print them");
    poll->add_flag("--json", options.json, "print JSON that `update` takes back");
    CLI::App* update = app.add_subcommand(
        "update", "write the settings of FILE (as `poll --json` prints them) to the card");
    update->add_option("FILE", options.file, "JSON file, - for standard input")->required();
    CLI::App* defaults = app.add_subcommand("defaults", "return the card to its default settings");
    CLI::App* times = app.add_subcommand(
        "set-times", "set the input signal confirm time and the delay before shutdown alone");
    times->add_option("--signal", options.signalTime, "input signal confirm time, seconds")
        ->required()
        ->type_name("N")
        ->check(WholeNumberIn(1, 9));
    times->add_option("--delay", options.delay, "delay before shutdown, seconds")
        ->required()
        ->type_name("N")
        ->check(WholeNumberIn(0, 9999));
    for (CLI::App* command : {poll, update, defaults, times})
        command->footer(ExitCodeHelp);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? ExitSuccess : ExitBadInput;
    }
    if (app.get_subcommands().empty()) {
        std::cerr << "A command is required: poll, update, defaults or set-times\n"
                     "Run with --help for more information."
                  << std::endl;
        return ExitBadInput;
    }

    try {
        const PortChoice port = *ParsePortChoice(options.port);
        Session session(options, port);
        if (poll->parsed())
            return RunPoll(session, options.json);
        if (update->parsed())
            return RunUpdate(session, options.file);
        if (defaults->parsed())
            return session.withHeldPort([&] { return session.commands().ReturnDefault(); });
        return RunSetTimes(session, options.signalTime, options.delay);
    } catch (const std::exception& error) {
        std::cerr << "relaycard-cli: " << error.what() << std::endl;
        return ExitInternal;
    }
}
