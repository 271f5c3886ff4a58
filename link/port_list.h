#pragma once

#include <string>
#include <vector>

#include "port_address.h"

// The serial devices of this machine and how --port names reach them.
// One implementation file per platform (port_list_linux.cpp, port_list_win32.cpp).

// How a COM number reaches a listed port: not at all, by the platform's own
// numbering, or by the RELAYCARD_COM<n> that points there.
enum class ComVia { None, Mapping, Variable };

struct SerialPortInfo {
    std::string device;        // what the link opens: /dev/ttyUSB0, \\.\COM3
    int comNumber = 0;         // n when COM<n> reaches it, else 0
    ComVia comVia = ComVia::None;
    std::string byId;          // /dev/serial/by-id/... name, else empty
    std::string vendorId;      // USB ids, four hex digits, else empty
    std::string productId;
    std::string manufacturer;  // USB strings, else empty
    std::string product;
    std::string serial;
    std::string driver;        // the kernel's or the system's name for the port
    std::string friendlyName;  // Device Manager's name on Windows ("USB Serial Port (COM5)"), else empty
    bool bluetooth = false;    // a Bluetooth serial link: its open may block for seconds
    std::string inUse;         // why this machine uses it itself (TerminalInUse), else empty

    // COM<number> reaches this port: by its RELAYCARD_COM<n> when that is set.
    void reachedBy(int number);
    // "COM5"; empty when no COM number reaches it.
    std::string comName() const { return comNumber > 0 ? ComName(comNumber) : std::string(); }
    // "mapping" or "RELAYCARD_COM5"; empty when no COM number reaches it.
    std::string comViaName() const;
};

// Every tty with hardware behind it (UARTs with a chip, USB serial adapters,
// CDC devices, Bluetooth links, ...), in COM order, then the devices a
// RELAYCARD_COM<n> override points at that are not among them.
// The roots let a test point the listing at a tree of its own; an empty
// sysRoot is /sys, or RELAYCARD_SYSFS when that is set (for the tests of
// the programs).
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot = std::string(),
                                            const std::string& devRoot = "/dev");

// The device for a bare port name ("ttyUSB0", or a /dev/serial/by-id
// basename); empty when the text cannot be a port name.
std::string DeviceForPortName(const std::string& name, const std::string& devRoot = "/dev");

// One spelling per device, so that two names of one port compare equal
// (a symlink and its target; COM1 and /dev/ttyS0).
std::string SameDeviceKey(const std::string& device);

// Why this machine uses the device itself, so that it is opened only when
// named: "it is this machine's console (...)", "it is the controlling
// terminal of session N (...)"; empty when neither, or where the system
// cannot tell (Windows). sysRoot as ListSerialPorts'.
std::string TerminalInUse(const std::string& device, const std::string& sysRoot = std::string());
