#include "cli_app.h"

int main(int argc, char** argv) { return RunCli(argc, argv); }
