#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "crc16.h"
#include "exit_codes.h"
#include "port_address.h"
#include "subcommands.h"

// Runs one command on several ports at once, a thread and a session per
// port. A port's output is gathered while it runs and printed, once the
// port and every port before it are done, as whole lines under the port's
// name ("/dev/ttyUSB0: ok: UPDATE SUCCESS"); with json, stdout gets one
// object keyed by port instead.

using PortJob = std::function<PortResult(PortSession&)>;

struct SeveralPortsOptions {
    bool trace = false;     // frames of each port, prefixed, on err
    bool json = false;      // out: {"PORT": {"status": N, "messages": [...], ...}}
    bool messages = true;   // print the sessions' status lines (scan keeps its own line only)
    int internalStatus = ExitInternal;  // a port's status when its run threw (diff: ExitDiffInternal)
    std::vector<std::string> names;     // each port's name in the output (an inventory's cards); else the port's
};

// Returns each port's exit status, in the ports' order. An exception in a
// port's run ends that port alone: "PORT: internal error: WHAT" among its
// lines (on out when the sessions' messages are not printed, as for scan),
// "error" in its JSON entry, and options.internalStatus.
// Each port's result entry goes to `entries` when given.
std::vector<int> RunOnPorts(const std::vector<PortAddress>& ports, const CRC16& tables, const PortJob& job,
                            const SeveralPortsOptions& options, std::ostream& out, std::ostream& err,
                            std::vector<SettingsJson>* entries = nullptr);

// The lines of a text, without their line breaks.
std::vector<std::string> SplitLines(const std::string& text);

// The worst of several exit statuses: an internal error first, then the
// highest. For diff, 1 means "differs" and ranks below every failure, and
// its internal error is ExitDiffInternal; apply --check's "would change"
// ranks below every failure too.
int WorstStatus(const std::vector<int>& statuses, bool diff = false);
