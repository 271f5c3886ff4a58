#include "open_failure_text.h"

#include "shown_text.h"

namespace {

// `name` is the device as the line shows it; empty when the line is already
// under the port's name.
std::string Describe(const std::string& device, const std::string& name, const OpenFailure& failure)
{
    const std::string lead = name.empty() ? std::string() : name + ": ";
    // A device server's URL names its host and port; the detail says what happened there.
    if (failure.deviceServer) {
        if (failure.kind == OpenFailureKind::HostNotFound)
            return lead + "host not found (" + failure.detail + ")";
        if (failure.kind == OpenFailureKind::BadName)
            return lead + "not a device server address: " + failure.detail;
        return lead + (failure.detail.empty() ? "cannot connect" : failure.detail);
    }
    const std::string on = name.empty() ? std::string() : " " + name;
    switch (failure.kind) {
    case OpenFailureKind::Permission:
        return "permission denied" + (name.empty() ? std::string() : " on " + name) + ": " +
               PermissionAdvice(device);
    case OpenFailureKind::Busy:
        return (name.empty() ? std::string("busy") : name + " is busy") + ": another program holds it open";
    case OpenFailureKind::Missing:
        return "no such device" + (name.empty() ? std::string() : ": " + name);
    case OpenFailureKind::Settings:
        return (name.empty() ? std::string("not a serial port") : name + " is not a serial port") +
               ", or refused the line settings" + (failure.detail.empty() ? "" : " (" + failure.detail + ")");
    case OpenFailureKind::None:
    case OpenFailureKind::Other:
    case OpenFailureKind::BadName:
    case OpenFailureKind::HostNotFound:
    case OpenFailureKind::Refused:
    case OpenFailureKind::NoAnswer:
        break;
    }
    return "cannot open" + on + (failure.detail.empty() ? "" : ": " + failure.detail);
}

}  // namespace

std::string OpenFailureText(const std::string& device, const OpenFailure& failure)
{
    return Describe(device, device.empty() ? std::string("(no device)") : ShownText(device), failure);
}

std::string OpenFailureCause(const std::string& device, const OpenFailure& failure)
{
    return Describe(device, std::string(), failure);
}
