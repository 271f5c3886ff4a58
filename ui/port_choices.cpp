#include "port_choices.h"

#include <algorithm>
#include <filesystem>
#include <set>

const char* const OtherPortItem = "Other...";

namespace {

// The last part of a device path: "ttyUSB0", "COM300".
std::string ShortName(const std::string& device)
{
    const auto cut = device.find_last_of("/\\");
    return cut == std::string::npos ? device : device.substr(cut + 1);
}

// The tooltip's line for a port this machine uses itself.
std::string InUseTip(const std::string& why) { return "Opened only when chosen: " + why; }

// A given port's tooltip: what it opens, and a TLS key that others may read.
std::string GivenTip(const PortAddress& port)
{
    const std::string warning = port.network().tls ? KeyFileWarning(port.network().tlsFiles.key) : "";
    return warning.empty() ? port.device() : port.device() + "\n" + warning;
}

}  // namespace

PortChoices::PortChoices(int fixedItems, DeviceThere there) : fixedItems_(fixedItems), there_(std::move(there))
{
    refresh({}, std::nullopt);
}

std::string PortChoices::comTip(int number) const
{
    const std::string device = PortAddress::Com(number).device();
    if (device.empty())
        return ComName(number) + " reaches no device on this computer";
    const auto listed = listedDevices_.find(SameDeviceKey(device));
    bool present = false;
    if (there_) {
        present = there_(device);
    } else {
        std::error_code ignored;
        present = listed != listedDevices_.end() || std::filesystem::exists(device, ignored);
    }
    const std::string name = listed == listedDevices_.end() || listed->second.empty() ? "" : "\n" + listed->second;
    return "Opens " + device + (present ? "" : " (not present)") + name;
}

void PortChoices::refresh(const std::vector<SerialPortInfo>& system, const std::optional<PortAddress>& chosen)
{
    listedDevices_.clear();
    inUse_.clear();
    for (const SerialPortInfo& info : system) {
        listedDevices_[SameDeviceKey(info.device)] = info.friendlyName;
        if (!info.inUse.empty())
            inUse_[SameDeviceKey(info.device)] = info.inUse;
    }
    items_.clear();
    for (int number = 1; number <= fixedItems_; ++number) {
        items_.push_back({ComName(number), comTip(number), PortAddress::Com(number), {}});
        if (std::string why = inUse(PortAddress::Com(number)); !why.empty()) {
            items_.back().tip += "\n" + InUseTip(why);
            items_.back().inUse = std::move(why);
        }
    }
    items_.push_back({OtherPortItem, "A device path or a device server's address", std::nullopt, {}});

    for (const SerialPortInfo& info : system) {
        const int number = info.comNumber;
        if (number >= 1 && number <= fixedItems_)
            continue;  // one of the first items reaches it
        std::string tip = info.byId.empty() ? info.device : info.byId;
        if (!info.friendlyName.empty())
            tip = info.friendlyName + "\n" + tip;
        if (number > 0)
            add(info.comName(), PortAddress::Com(number), tip);
        else
            add(ShortName(info.device), PortAddress::Device(info.device), tip);
    }
    for (const PortAddress& other : others_)
        add(other.name(), other, GivenTip(other));
    // The chosen port stays, even when the system no longer lists it.
    if (chosen && indexOf(*chosen) < 0)
        add(chosen->name(), *chosen, GivenTip(*chosen));
}

int PortChoices::addOther(const PortAddress& port)
{
    if (indexOf(port) < 0) {
        others_.push_back(port);
        add(port.name(), port, GivenTip(port));
    }
    return indexOf(port);
}

void PortChoices::add(const std::string& text, const PortAddress& port, std::string tip)
{
    if (indexOf(port) >= 0)
        return;
    std::string why = inUse(port);
    if (!why.empty())
        tip += "\n" + InUseTip(why);
    items_.insert(items_.end() - 1, PortChoice{text, std::move(tip), port, std::move(why)});
}

std::string PortChoices::inUse(const PortAddress& port) const
{
    const std::string device = port.device();
    const auto found = device.empty() ? inUse_.end() : inUse_.find(SameDeviceKey(device));
    return found == inUse_.end() ? std::string() : found->second;
}

int PortChoices::indexOf(const PortAddress& port) const
{
    if (port.kind() == PortAddress::Kind::Com && port.comNumber() <= fixedItems_)
        return port.comNumber() - 1;
    for (std::size_t i = static_cast<std::size_t>(fixedItems_); i < items_.size(); ++i) {
        const auto& listed = items_[i].port;
        if (listed && listed->device() == port.device() && listed->kind() == port.kind())
            return static_cast<int>(i);
    }
    return -1;
}

PortAddress PortChoices::addressAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(items_.size()) || !items_[static_cast<std::size_t>(index)].port)
        return PortAddress::Com(1);
    return *items_[static_cast<std::size_t>(index)].port;
}

std::vector<PortAddress> PortChoices::distinctPorts() const
{
    std::vector<PortAddress> ports;
    std::set<std::string> devices;
    for (const PortChoice& item : items_) {
        if (!item.port)
            continue;
        const std::string device = item.port->device();
        if (!device.empty() && devices.insert(SameDeviceKey(device)).second)
            ports.push_back(*item.port);
    }
    return ports;
}
