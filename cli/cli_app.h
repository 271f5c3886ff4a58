#pragma once

// relaycard-cli's whole run: parses the arguments, runs one command against
// the card and returns the exit status (exit_codes.h).
int RunCli(int argc, char** argv);
