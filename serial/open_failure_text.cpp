#include "open_failure_text.h"

#include "port_url.h"

std::string OpenFailureText(const std::string& device, const OpenFailure& failure)
{
    const std::string name = device.empty() ? std::string("(no device)") : device;
    // A device server's URL names its host and port; the detail says what happened there.
    if (SchemeOf(device) != PortScheme::Serial) {
        if (failure.kind == OpenFailureKind::HostNotFound)
            return name + ": host not found (" + failure.detail + ")";
        if (failure.kind == OpenFailureKind::BadName)
            return name + ": not a device server address: " + failure.detail;
        return name + ": " + (failure.detail.empty() ? "cannot connect" : failure.detail);
    }
    switch (failure.kind) {
    case OpenFailureKind::Permission:
        return "permission denied on " + name + ": " + PermissionAdvice();
    case OpenFailureKind::Busy:
        return name + " is busy: another program holds it open";
    case OpenFailureKind::Missing:
        return "no such device: " + name;
    case OpenFailureKind::Settings:
        return name + " is not a serial port, or refused the line settings" +
               (failure.detail.empty() ? "" : " (" + failure.detail + ")");
    case OpenFailureKind::None:
    case OpenFailureKind::Other:
    case OpenFailureKind::BadName:
    case OpenFailureKind::HostNotFound:
    case OpenFailureKind::Refused:
    case OpenFailureKind::NoAnswer:
        break;
    }
    return "cannot open " + name + (failure.detail.empty() ? "" : ": " + failure.detail);
}
