#include "startup.h"

// The program takes no arguments of its own; Qt sees argv for its options.
int main(int argc, char** argv) { return RunRelayCard(argc, argv); }
