#pragma once

#include <string>

// The master side of a new pseudo-terminal, close-on-exec, not our
// controlling terminal; `flags` adds open flags (O_NONBLOCK). The slave side
// is what the tool under test opens like a serial port. Returns the master's
// descriptor and sets `slavePath`, or -1 with errno set.
int OpenPtyMaster(std::string& slavePath, int flags = 0);
