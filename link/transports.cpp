#include "transports.h"

namespace {

std::unique_ptr<LinkPort> OpenSerial(const PortAddress& address, int baud, OpenFailure& failure)
{
    return OpenSerialPort(address.device(), baud, failure);
}

std::unique_ptr<LinkPort> OpenNetwork(const PortAddress& address, int baud, OpenFailure& failure)
{
    return OpenNetworkPort(address.network(), baud, failure);
}

struct Transport {
    PortScheme scheme;
    TransportOpener open;
};

// One row a kind of port; its name is the address's to parse.
const Transport Transports[] = {
    {PortScheme::Serial, OpenSerial},
    {PortScheme::Rfc2217, OpenNetwork},
    {PortScheme::RawTcp, OpenNetwork},
};

}  // namespace

TransportOpener TransportFor(PortScheme scheme)
{
    for (const Transport& transport : Transports)
        if (transport.scheme == scheme)
            return transport.open;
    return nullptr;
}
