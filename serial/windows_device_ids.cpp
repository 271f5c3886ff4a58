/*
 * Takes USB vendor id, product id and serial number out of Windows id strings by text search
 * alone. The ids are matched in an upper-cased copy and handed back in lower case, so the caller's
 * spelling does not matter. The serial lookup first runs the middle part of the instance id
 * through the vendor and product lookup, and gives an empty string when that part is no USB
 * device.
 */
#include "windows_device_ids.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string text)
{
    // The lambda takes unsigned char because toupper() is undefined for a negative char, which a
    // byte above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The four hex digits after KEY ("VID_"), where KEY starts a part of the id.
std::string HexAfter(const std::string& id, const std::string& key)
{
    // A rejected match does not end the search: in "XVID_0403&VID_1234" the first hit follows an
    // X, so the loop goes on and returns "1234".
    for (std::size_t at = id.find(key); at != std::string::npos; at = id.find(key, at + 1)) {
        const bool startsPart = at == 0 || id[at - 1] == '\\' || id[at - 1] == '&' || id[at - 1] == '+';
        const std::string digits = id.substr(at + key.size(), 4);
        const bool hex = digits.size() == 4 && std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
                             return std::isxdigit(c) != 0;
                         });
        const std::size_t end = at + key.size() + 4;
        const bool endsPart = end == id.size() || id[end] == '\\' || id[end] == '&' || id[end] == '+';
        if (startsPart && hex && endsPart) {
            std::string lower = digits;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return lower;
        }
    }
    return {};
}

}  // namespace

UsbDeviceIds UsbIdsFromHardwareId(const std::string& hardwareId)
{
    const std::string id = Upper(hardwareId);
    UsbDeviceIds ids;
    ids.vendorId = HexAfter(id, "VID_");
    ids.productId = HexAfter(id, "PID_");
    // Both ids or neither: a lone vendor id is dropped, so callers need to test just one field.
    if (ids.vendorId.empty() || ids.productId.empty())
        ids = UsbDeviceIds();
    return ids;
}

std::string UsbSerialFromInstanceId(const std::string& instanceId)
{
    const std::size_t first = instanceId.find('\\');
    const std::size_t second = first == std::string::npos ? first : instanceId.find('\\', first + 1);
    if (second == std::string::npos || Upper(instanceId.substr(0, first)) != "USB")
        return {};
    // An interface of a composite device (MI_nn) has its parent's serial, not its own.
    const std::string device = Upper(instanceId.substr(first + 1, second - first - 1));
    if (UsbIdsFromHardwareId(device).vendorId.empty() || device.find("&MI_") != std::string::npos)
        return {};
    // Cut from the caller's string, not the upper-cased copy, so the serial keeps its case.
    const std::string serial = instanceId.substr(second + 1);
    if (serial.empty() || serial.find_first_of("&\\") != std::string::npos)
        return {};
    return serial;
}
