// Serial devices on Linux, from sysfs: /sys/class/tty/<name>/device is the
// hardware behind a tty; a USB adapter's ids and strings sit a few levels up.
#include "port_list.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "link_port.h"
#include "port_address.h"

namespace {

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string Basename(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// A sysfs attribute's first line, trailing blanks cut; empty when absent.
std::string Attribute(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// A tty is a serial port when sysfs has hardware behind it: consoles,
// pseudo-terminals and the like have no device, or a virtual one. A
// serial-core port also has a "type": 0 is a slot the kernel reserved
// (ttyS4..31 of the 8250 driver) with no UART behind it.
bool IsListedTty(const std::string& ttyDir, const std::string& sysRoot)
{
    const std::string device = RealPath(ttyDir + "/device");
    const std::string virtualDevices = RealPath(sysRoot + "/devices/virtual");
    if (device.empty() || (!virtualDevices.empty() && device.compare(0, virtualDevices.size() + 1,
                                                                     virtualDevices + "/") == 0))
        return false;
    return Attribute(ttyDir + "/type") != "0";
}

// A Bluetooth serial link (rfcomm): opening it connects to the remote device,
// which takes seconds when that device is away.
bool IsBluetooth(const std::string& ttyDir)
{
    return Basename(RealPath(ttyDir + "/device/subsystem")) == "bluetooth";
}

// The USB device is the first ancestor of the tty's device that has an idVendor.
void ReadUsbDetails(const std::string& ttyDir, const std::string& sysRoot, SerialPortInfo& port)
{
    const std::string devices = RealPath(sysRoot + "/devices");
    std::string dir = RealPath(ttyDir + "/device");
    for (int level = 0; level < 6 && !dir.empty() && dir != devices; ++level, dir = Parent(dir)) {
        if (!Exists(dir + "/idVendor"))
            continue;
        port.vendorId = Attribute(dir + "/idVendor");
        port.productId = Attribute(dir + "/idProduct");
        port.manufacturer = Attribute(dir + "/manufacturer");
        port.product = Attribute(dir + "/product");
        port.serial = Attribute(dir + "/serial");
        return;
    }
}

// The driver behind the tty. Newer kernels put the serial core's own "port"
// and "ctrl" devices between a UART's tty and its hardware (pnp, platform).
std::string DriverOf(const std::string& ttyDir)
{
    std::string dir = RealPath(ttyDir + "/device");
    for (int level = 0; level < 4 && !dir.empty(); ++level, dir = Parent(dir)) {
        const std::string driver = Basename(RealPath(dir + "/driver"));
        if (!driver.empty() && driver != "port" && driver != "ctrl")
            return driver;
    }
    return {};
}

// COM<n>'s device, with the built-in names moved under devRoot for a test tree.
std::string ComDeviceUnder(int number, const std::string& devRoot)
{
    const std::string device = ComDevicePath(number);
    if (devRoot != "/dev" && device == DefaultComDevice(number) && device.compare(0, 5, "/dev/") == 0)
        return devRoot + device.substr(4);
    return device;
}

void FindComNumber(SerialPortInfo& port, const std::string& devRoot)
{
    const std::string key = SameDeviceKey(port.device);
    for (int number = 1; number <= ComPortCount; ++number) {
        if (SameDeviceKey(ComDeviceUnder(number, devRoot)) != key)
            continue;
        port.reachedBy(number);
        return;
    }
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRootGiven, const std::string& devRoot)
{
    const char* const testRoot = std::getenv("RELAYCARD_SYSFS");
    const std::string sysRoot = !sysRootGiven.empty()           ? sysRootGiven
                                : testRoot && testRoot[0] != 0 ? std::string(testRoot)
                                                               : std::string("/sys");
    const std::string ttyClass = sysRoot + "/class/tty";
    std::vector<std::string> names = Entries(ttyClass);
    // COM order: UARTs, USB adapters, CDC devices, then the rest by name;
    // ttyS2 before ttyS10.
    auto order = [](const std::string& name) {
        const auto digits = name.find_first_of("0123456789");
        const std::string stem = name.substr(0, digits);
        const int family = stem == "ttyS" ? 0 : stem == "ttyUSB" ? 1 : stem == "ttyACM" ? 2 : 3;
        return std::make_tuple(family, stem, digits == std::string::npos ? 0L : std::atol(name.c_str() + digits), name);
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return order(a) < order(b); });

    std::vector<std::string> byId;
    const std::string byIdDir = devRoot + "/serial/by-id";
    for (const std::string& link : Entries(byIdDir))
        byId.push_back(byIdDir + "/" + link);

    std::vector<SerialPortInfo> ports;
    for (const std::string& name : names) {
        const std::string ttyDir = ttyClass + "/" + name;
        if (!IsListedTty(ttyDir, sysRoot))
            continue;
        SerialPortInfo port;
        port.device = devRoot + "/" + name;
        port.driver = DriverOf(ttyDir);
        port.bluetooth = IsBluetooth(ttyDir);
        ReadUsbDetails(ttyDir, sysRoot, port);
        const std::string key = SameDeviceKey(port.device);
        for (const std::string& link : byId)
            if (SameDeviceKey(link) == key)
                port.byId = link;
        FindComNumber(port, devRoot);
        port.inUse = TerminalInUse(port.device, sysRoot);
        ports.push_back(port);
    }

    // A COM number pointed elsewhere (a pseudo-terminal, a device server's
    // tty) reaches a port that sysfs does not list as serial hardware.
    for (int number = 1; number <= ComPortCount; ++number) {
        if (ComOverride(number).empty())
            continue;
        const std::string device = ComDevicePath(number);
        const std::string key = SameDeviceKey(device);
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const SerialPortInfo& port) { return SameDeviceKey(port.device) == key; });
        if (listed || !Exists(device))
            continue;
        SerialPortInfo port;
        port.device = device;
        port.reachedBy(number);
        port.inUse = TerminalInUse(port.device, sysRoot);
        ports.push_back(port);
    }
    return ports;
}

std::string DeviceForPortName(const std::string& name, const std::string& devRoot)
{
    // Device names and by-id names use these; anything else is no port name.
    const bool plain = !name.empty() && name[0] != '.' &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._:+@-", c);
                       });
    if (!plain)
        return {};
    const std::string direct = devRoot + "/" + name;
    if (Exists(direct))
        return direct;
    const std::string byId = devRoot + "/serial/by-id/" + name;
    if (Exists(byId))
        return byId;
    // A tty that is not there (yet): opening it names the missing device.
    return name.compare(0, 3, "tty") == 0 ? direct : std::string();
}

std::string SameDeviceKey(const std::string& device)
{
    const std::string resolved = RealPath(device);
    return resolved.empty() ? device : resolved;
}
