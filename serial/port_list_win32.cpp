// Serial ports on Windows: the system lists every COM port it has under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value name: the driver's device,
// data: "COM3"); Device Manager's devices of the Ports class add what the
// operator knows a port by (friendly name, maker, USB ids and serial), found
// by the port name each keeps in its device key.
#include "port_list.h"

#include <windows.h>
// After windows.h.
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "port_address.h"
#include "win32_text.h"
#include "windows_device_ids.h"

namespace {

const char* const DevicePrefix = "\\\\.\\";

// For the order only: COM300 after COM256.
int ComOrder(const std::string& com)
{
    if (com.size() < 4 || _strnicmp(com.c_str(), "COM", 3) != 0)
        return 0;
    return std::atoi(com.c_str() + 3);
}

// Windows' own Bluetooth serial ports (bthmodem.sys) register as
// \Device\BthModem<n>. Opening one connects to the remote device, which
// blocks for seconds when that device is away.
bool IsBluetoothDevice(const std::string& driverDevice)
{
    const std::string stem = "\\Device\\BthModem";
    return driverDevice.size() >= stem.size() && _strnicmp(driverDevice.c_str(), stem.c_str(), stem.size()) == 0;
}

// The Ports class ({4d36e978-...}) and the USB product string the device
// reported (DEVPKEY_Device_BusReportedDeviceDesc), spelled out here so that
// no GUID library is needed.
const GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const DEVPROPKEY BusReportedDescription = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A text property of a device (the first of a list), empty when it has none.
std::string DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[512] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr))
        return {};
    return Utf8(text);
}

std::string BusReportedText(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t text[512] = {};
    DEVPROPTYPE type = 0;
    if (!SetupDiGetDevicePropertyW(set, &device, &BusReportedDescription, &type, reinterpret_cast<BYTE*>(text),
                                   sizeof text - sizeof(wchar_t), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING)
        return {};
    return Utf8(text);
}

std::string InstanceId(DEVINST instance)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return Utf8(id);
}

// The port name ("COM5") in a device's own key, empty when it has none.
std::string PortName(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ;
    RegCloseKey(key);
    return read ? Utf8(name) : std::string();
}

// What Device Manager knows of the present ports, by upper-case port name.
// A system without the information (Wine lists no such devices of its own)
// gives an empty map, and the ports are listed as SERIALCOMM has them.
std::map<std::string, SerialPortInfo> PortDevices()
{
    std::map<std::string, SerialPortInfo> devices;
    const HDEVINFO set = SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const std::string port = Upper(PortName(set, device));
        if (port.empty())
            continue;
        SerialPortInfo info;
        info.friendlyName = DeviceText(set, device, SPDRP_FRIENDLYNAME);
        info.manufacturer = DeviceText(set, device, SPDRP_MFG);
        info.product = BusReportedText(set, device);
        const UsbDeviceIds ids = UsbIdsFromHardwareId(DeviceText(set, device, SPDRP_HARDWAREID));
        info.vendorId = ids.vendorId;
        info.productId = ids.productId;
        if (!info.vendorId.empty()) {
            // The serial number is the USB device's: this one, or the one it
            // hangs from (an FTDI bus device, an interface of a composite device).
            info.serial = UsbSerialFromInstanceId(InstanceId(device.DevInst));
            DEVINST parent = 0;
            if (info.serial.empty() && CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS)
                info.serial = UsbSerialFromInstanceId(InstanceId(parent));
        }
        devices[port] = info;
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string&, const std::string&)
{
    std::vector<SerialPortInfo> ports;
    const std::map<std::string, SerialPortInfo> devices = PortDevices();
    HKEY serialComm = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &serialComm) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            wchar_t data[256];
            DWORD nameLength = 256;
            DWORD dataBytes = sizeof data;
            DWORD type = 0;
            const LONG status = RegEnumValueW(serialComm, index, name, &nameLength, nullptr, &type,
                                              reinterpret_cast<BYTE*>(data), &dataBytes);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            if (status != ERROR_SUCCESS || type != REG_SZ)
                continue;
            int dataLength = static_cast<int>(dataBytes / sizeof(wchar_t));
            while (dataLength > 0 && data[dataLength - 1] == L'\0')
                --dataLength;
            const std::string com = Utf8(data, dataLength);
            SerialPortInfo port;
            const auto known = devices.find(Upper(com));
            if (known != devices.end())
                port = known->second;
            port.device = DevicePrefix + com;
            port.driver = Utf8(name, static_cast<int>(nameLength));
            port.bluetooth = IsBluetoothDevice(port.driver);
            // An overridden COM number no longer reaches its own port, and
            // one beyond COM256 is reached by its device name only.
            const int number = ComNumberOf(com);
            if (number != 0 && ComOverride(number).empty())
                port.reachedBy(number);
            ports.push_back(port);
        }
        RegCloseKey(serialComm);
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return ComOrder(a.device.substr(4)) < ComOrder(b.device.substr(4));
    });
    for (int number = 1; number <= ComPortCount; ++number) {
        if (ComOverride(number).empty())
            continue;
        const std::string device = ComDevicePath(number);
        const std::string key = SameDeviceKey(device);
        auto listed = std::find_if(ports.begin(), ports.end(),
                                   [&](const SerialPortInfo& port) { return SameDeviceKey(port.device) == key; });
        if (listed == ports.end()) {
            listed = ports.insert(ports.end(), SerialPortInfo());
            listed->device = device;
        }
        listed->reachedBy(number);
    }
    return ports;
}

std::string DeviceForPortName(const std::string& name, const std::string&)
{
    // Device names use these; anything else (blanks, "..", a drive) is no port name.
    const bool plain = !name.empty() && name[0] != '.' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
                       });
    if (!plain)
        return {};
    return DevicePrefix + name;
}

std::string SameDeviceKey(const std::string& device)
{
    std::string key = device.compare(0, 4, DevicePrefix) == 0 ? device.substr(4) : device;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return key;
}

// A COM port is no console here, nor a session's terminal.
std::string TerminalInUse(const std::string&, const std::string&) { return {}; }
