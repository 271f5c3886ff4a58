#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link_port.h"
#include "port_address.h"

// The transports below the link, each a folder and a library of its own
// (serial/, network/): the link declares here what each one defines, and
// TRIComm::Open picks one by the address's scheme. No transport sees another.

// Opens a resolved address (never a COM number) at `baud`; on failure
// returns null and says why.
using TransportOpener = std::unique_ptr<LinkPort> (*)(const PortAddress& address, int baud, OpenFailure& failure);

// The opener of `scheme`'s ports; null for a scheme no transport takes.
TransportOpener TransportFor(PortScheme scheme);

// serial/: the serial port of this platform (one implementation file per
// platform). Opens `device` at `baud`, 8N1, no flow control, DTR low, RTS
// high, both directions purged.
std::unique_ptr<LinkPort> OpenSerialPort(const std::string& device, int baud, OpenFailure& failure);

// network/: a serial port of a device server, reached over TCP. rfc2217://
// sets the remote port to `baud`, 8N1, no flow control, DTR low, RTS high;
// tcp:// carries raw bytes at the server's fixed rate and refuses any other
// rate. An rfc2217:// port changes its rate on the open session.
std::unique_ptr<LinkPort> OpenNetworkPort(const NetworkAddress& address, int baud, OpenFailure& failure);

// network/: the addresses `host` resolves to, numeric ("127.0.0.1", "::1"):
// two spellings of one device server (127.0.0.1, localhost, 127.1) share
// one. Empty when it does not resolve.
std::vector<std::string> DeviceServerAddresses(const std::string& host);
