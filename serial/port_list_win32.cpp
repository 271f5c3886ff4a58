// Serial ports on Windows: the system lists every COM port it has under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value name: the driver's device,
// data: "COM3").
#include "port_list.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "port_address.h"
#include "win32_text.h"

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

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string&, const std::string&)
{
    std::vector<SerialPortInfo> ports;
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
            SerialPortInfo port;
            port.com = Utf8(data, dataLength);
            port.device = DevicePrefix + port.com;
            port.driver = Utf8(name, static_cast<int>(nameLength));
            port.bluetooth = IsBluetoothDevice(port.driver);
            // An overridden COM number no longer reaches its own port, and
            // one beyond COM256 is reached by its device name only.
            const int number = ComNumberOf(port.com);
            if (number == 0 || !ComOverride(number).empty())
                port.com.clear();
            else
                port.comVia = "mapping";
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
        listed->com = "COM" + std::to_string(number);
        listed->comVia = "RELAYCARD_COM" + std::to_string(number);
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
