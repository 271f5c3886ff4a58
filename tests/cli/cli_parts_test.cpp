/*
 * Pins what scripts and users see of the command line tool: the exit status for an outcome, the
 * help text that documents it, and the lines ConsoleView prints. Nothing here talks to a card;
 * outcomes are passed straight to ExitCodeOf, and the view writes into a string stream whose whole
 * content is compared.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "console_view.h"
#include "exit_codes.h"

namespace {

TEST(CliOutcomes, EachFailureHasItsOwnExitStatus)
{
    // Zero is what a shell takes as success, so it is pinned by number, while the failures below
    // need only differ from one another.
    EXPECT_EQ(0, ExitCodeOf(CommandOutcome::Success));
    // PortClosed is left out on purpose: it shares status 3 with OpenFailed, as the next test
    // shows, and would break the pairwise check.
    const int codes[] = {ExitCodeOf(CommandOutcome::OpenFailed), ExitCodeOf(CommandOutcome::NoReply),
                         ExitCodeOf(CommandOutcome::Failed), ExitCodeOf(CommandOutcome::BadInput), ExitVerifyFailed};
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(codes[i], codes[j]);
    EXPECT_EQ("[Error] Relay Card No data Return!", BoxLine(MessageBoxKind::NoReply));
    EXPECT_EQ("Open COM Port Failed!", BoxLine(MessageBoxKind::OpenFailed));
}

// Scripts test these numbers; --help and the README print them. Pinned here by
// number, each with its line of the --help text.
TEST(CliOutcomes, ExitStatusesKeepTheirNumbers)
{
    // Status 1 appears twice: ExitInternal in general and ExitDiffers for diff. That is why diff
    // reports its own internal error as 7.
    const struct {
        int status;
        int number;
        const char* helpLine;
    } cases[] = {
        {ExitCodeOf(CommandOutcome::Success), 0, "  0  success\n"},
        {ExitInternal, 1, "  1  unexpected error inside the tool, or output not written (stdout, a backup's file)\n"},
        {ExitCodeOf(CommandOutcome::BadInput), 2, "  2  bad input (arguments, JSON file, time values), or the history of writes could not\n"},
        {ExitCodeOf(CommandOutcome::OpenFailed), 3, "  3  cannot open the port"},
        {ExitCodeOf(CommandOutcome::PortClosed), 3, "  3  cannot open the port"},
        {ExitCodeOf(CommandOutcome::NoReply), 4, "  4  no reply from the card\n"},
        {ExitCodeOf(CommandOutcome::Failed), 5, "  5  the card refused, or its reply failed its checks\n"},
        {ExitVerifyFailed, 6, "  6  update --verify: the card acknowledged the write but holds other settings\n"},
        {ExitDiffers, 1, "  diff: 0 the card holds the file's settings, 1 it differs, 2-5 as above,\n"},
        {ExitDiffInternal, 7, "        7 unexpected error inside the tool or stdout not written (1 would read as \"differs\")\n"},
        {ExitWouldChange, 8, "  apply --check: 0 the card holds every setting given, 8 a run would write it\n"},
    };
    const std::string help = ExitCodeHelp;
    for (const auto& c : cases) {
        EXPECT_EQ(c.number, c.status) << c.helpLine;
        EXPECT_NE(std::string::npos, help.find(c.helpLine)) << c.helpLine;
    }
}

TEST(CliConsole, FailuresNameTheDevice)
{
    // An override left in the environment would change the device a COM number stands for, and the
    // names expected below would not match. On Windows, setting an empty value removes the
    // variable.
    for (const char* variable : {"RELAYCARD_COM1", "RELAYCARD_COM6"}) {
#ifdef _WIN32
        _putenv_s(variable, "");
#else
        unsetenv(variable);
#endif
    }
    // A COM number is named by this platform's device for it.
    const struct {
        PortAddress port;
        std::string named;
    } ports[] = {{PortAddress::Com(1), DefaultComDevice(1)}, {PortAddress::Com(6), DefaultComDevice(6)},
                 {PortAddress::Device("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x"}};
    for (const auto& port : ports) {
        std::ostringstream out;
        ConsoleView view(port.port, out);
        // Red prints "failed: " and Blue "ok: ". The device follows the red status and the
        // no-reply box, but not the success or the closed-port box.
        view.setStatus(StatusColour::Red, "No data Return!");
        view.showBox(MessageBoxKind::NoReply);
        view.setStatus(StatusColour::Blue, "POLLING SUCCESS");
        view.showBox(MessageBoxKind::PortClosed);
        const std::string& named = port.named;
        EXPECT_EQ("failed: No data Return! (" + named + ")\n[Error] Relay Card No data Return! (" + named +
                      ")\nok: POLLING SUCCESS\n[Warning!] The com port is closed\nPlease open the com port first\n",
                  out.str());
    }
    // Several ports at once print every line under the port's name already.
    std::ostringstream out;
    ConsoleView view(PortAddress::Device("/dev/ttyUSB0"), out);
    // With naming off the same two calls must print the same words, without the device in
    // brackets.
    view.setNamesDevice(false);
    view.setStatus(StatusColour::Red, "No data Return!");
    view.showBox(MessageBoxKind::NoReply);
    EXPECT_EQ("failed: No data Return!\n[Error] Relay Card No data Return!\n", out.str());
}

}  // namespace
