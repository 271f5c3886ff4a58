#pragma once

#include "command_report.h"

// Exit status of relaycard-cli; the --help text lists them.
enum ExitCode : int {
    ExitSuccess = 0,
    ExitInternal = 1,    // an unexpected error inside the tool, or output (stdout, a backup's file) not written
    ExitBadInput = 2,    // arguments, the JSON file, a time value or the history of writes refused; nothing was sent
    ExitOpenFailed = 3,  // the port could not be opened
    ExitNoReply = 4,     // the card did not answer
    ExitRejected = 5,    // the card refused, or its reply failed its checks
    ExitVerifyFailed = 6,  // update --verify: the card acknowledged but holds other values
};

// diff's own meaning of 1, as diff(1) has it: the card differs from the file.
inline constexpr int ExitDiffers = 1;
// diff's unexpected error inside the tool, which elsewhere is 1.
inline constexpr int ExitDiffInternal = 7;
// apply --check: the card differs from the document and a run would write it.
// Not a failure: it ranks below every failure among several ports.
inline constexpr int ExitWouldChange = 8;

inline int ExitCodeOf(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::Success: return ExitSuccess;
    case CommandOutcome::OpenFailed: return ExitOpenFailed;
    case CommandOutcome::NoReply: return ExitNoReply;
    case CommandOutcome::Failed: return ExitRejected;
    case CommandOutcome::BadInput: return ExitBadInput;
    case CommandOutcome::PortClosed: return ExitOpenFailed;  // the toggle lost the port
    }
    return ExitInternal;
}

inline constexpr const char* ExitCodeHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  unexpected error inside the tool, or output not written (stdout, a backup's file)\n"
    "  2  bad input (arguments, JSON file, time values), or the history of writes could not\n"
    "     keep the write (or, for undo, holds nothing to write back); nothing was sent\n"
    "  3  cannot open the port (the message names the cause)\n"
    "  4  no reply from the card\n"
    "  5  the card refused, or its reply failed its checks\n"
    "  6  update --verify: the card acknowledged the write but holds other settings\n"
    "  diff: 0 the card holds the file's settings, 1 it differs, 2-5 as above,\n"
    "        7 unexpected error inside the tool or stdout not written (1 would read as \"differs\")\n"
    "  apply --check: 0 the card holds every setting given, 8 a run would write it\n"
    "  scan: 0 when a card answered on some port, 5 when none passed but one answered\n"
    "        with replies that failed their checks, 4 when none answered\n"
    "  Several ports: the worst status among them (an internal error first, then the highest)\n";
