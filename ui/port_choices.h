#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "port_address.h"
#include "port_list.h"

// One item of the window's COM port list.
struct PortChoice {
    std::string text;                 // what the list shows
    std::string tip;                  // its tooltip: the device it opens, and the system's name for it
    std::optional<PortAddress> port;  // none for "Other..."
    std::string inUse;                // why this machine uses the port itself (its console, a session's terminal)
};

// The COM port list as data, free of the toolkit: COM1..COM<fixed> as the
// form has them, the system's other serial ports, the ports given through
// "Other...", the chosen port when the system no longer lists it, and
// "Other..." last. The window shows these items and asks this model which
// port an item opens.
class PortChoices {
public:
    // Whether a device is there to open; by default the system's listing or
    // the file system says so.
    using DeviceThere = std::function<bool(const std::string& device)>;

    explicit PortChoices(int fixedItems, DeviceThere there = {});

    // The list anew from the system's ports; `chosen` stays listed.
    void refresh(const std::vector<SerialPortInfo>& system, const std::optional<PortAddress>& chosen);
    // A port given through "Other...": listed from now on, across refreshes.
    // Its index.
    int addOther(const PortAddress& port);

    const std::vector<PortChoice>& items() const { return items_; }
    int fixedItems() const { return fixedItems_; }
    // The item that opens this port, -1 when none does.
    int indexOf(const PortAddress& port) const;
    // The port an item opens; COM1 for "Other..." or an index outside the list.
    PortAddress addressAt(int index) const;
    bool isOther(int index) const { return index == static_cast<int>(items_.size()) - 1 && index >= fixedItems_; }
    // Every port of the list, each device once: what Find Card searches.
    std::vector<PortAddress> distinctPorts() const;
    // Why this machine uses the port itself, as the system's listing says;
    // empty when it does not.
    std::string inUse(const PortAddress& port) const;

private:
    void add(const std::string& text, const PortAddress& port, std::string tip);
    std::string comTip(int number) const;

    int fixedItems_;
    DeviceThere there_;
    // The system's ports by SameDeviceKey, with the name Device Manager gives each (Windows).
    std::map<std::string, std::string> listedDevices_;
    std::map<std::string, std::string> inUse_;  // by SameDeviceKey: why this machine uses it
    std::vector<PortAddress> others_;
    std::vector<PortChoice> items_;
};

// The text "Other..." of the list's last item.
extern const char* const OtherPortItem;
