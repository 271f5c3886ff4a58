#include "ports_listing.h"

#include "shown_text.h"

namespace {

std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text + ' ';
}

SettingsJson OrNull(const std::string& text) { return text.empty() ? SettingsJson(nullptr) : SettingsJson(text); }

}  // namespace

// /dev/ttyUSB0  COM5  usb 0403:6001, FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio,
//               by-id /dev/serial/by-id/usb-FTDI_...
// \\.\COM5     COM5  "USB Serial Port (COM5)", usb 0403:6001, FTDI FT232R USB UART, serial A50285BI, ...
std::string PortListText(const std::vector<SerialPortInfo>& ports)
{
    std::size_t width = 12;
    for (const SerialPortInfo& port : ports)
        width = std::max(width, ShownText(port.device).size());
    std::string text;
    for (const SerialPortInfo& listed : ports) {
        // A USB device names itself: its strings may hold anything.
        SerialPortInfo port = listed;
        for (std::string* field : {&port.device, &port.byId, &port.manufacturer, &port.product, &port.serial,
                                   &port.driver, &port.friendlyName})
            *field = ShownText(*field);
        std::string com = port.comNumber > 0 ? port.comName() : "-";
        if (port.comVia == ComVia::Variable)
            com += " (" + port.comViaName() + ")";
        std::vector<std::string> details;
        if (!port.friendlyName.empty())
            details.push_back("\"" + port.friendlyName + "\"");
        if (!port.vendorId.empty())
            details.push_back("usb " + port.vendorId + ":" + port.productId);
        const std::string maker = port.manufacturer + (port.manufacturer.empty() || port.product.empty() ? "" : " ") +
                                  port.product;
        if (!maker.empty())
            details.push_back(maker);
        if (!port.serial.empty())
            details.push_back("serial " + port.serial);
        if (!port.driver.empty())
            details.push_back("driver " + port.driver);
        if (port.bluetooth)
            details.push_back("bluetooth");
        if (!port.byId.empty())
            details.push_back("by-id " + port.byId);
        if (!port.inUse.empty())
            details.push_back("left out unless named: " + port.inUse);
        std::string line = Padded(port.device, width) + Padded(com, 5);
        for (std::size_t i = 0; i < details.size(); ++i)
            line += (i ? ", " : "") + details[i];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + '\n';
    }
    return text;
}

SettingsJson PortListJson(const std::vector<SerialPortInfo>& ports)
{
    SettingsJson list = SettingsJson::array();
    for (const SerialPortInfo& port : ports) {
        list.push_back({{"device", port.device},
                        {"com", OrNull(port.comName())},
                        {"com_via", OrNull(port.comViaName())},
                        {"by_id", OrNull(port.byId)},
                        {"vendor_id", OrNull(port.vendorId)},
                        {"product_id", OrNull(port.productId)},
                        {"manufacturer", OrNull(port.manufacturer)},
                        {"product", OrNull(port.product)},
                        {"serial", OrNull(port.serial)},
                        {"driver", OrNull(port.driver)},
                        {"friendly_name", OrNull(port.friendlyName)},
                        {"bluetooth", port.bluetooth},
                        {"in_use", OrNull(port.inUse)}});
    }
    return list;
}
