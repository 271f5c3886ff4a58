#pragma once

#include <string>

// What Windows' device ids say of a USB serial adapter: its vendor and
// product ids from a hardware id ("USB\VID_0403&PID_6001&REV_0600", or an
// FTDI bus id "FTDIBUS\VID_0403+PID_6001+A50285BIA") and its serial number
// from a USB device's instance id ("USB\VID_0403&PID_6001\A50285BI"; an id
// Windows made up itself, as for a device without a serial number, holds '&').
struct UsbDeviceIds {
    std::string vendorId;   // four hex digits, lower case, else empty
    std::string productId;
    std::string serial;
};

UsbDeviceIds UsbIdsFromHardwareId(const std::string& hardwareId);
// The serial number in a USB device's instance id, else empty.
std::string UsbSerialFromInstanceId(const std::string& instanceId);
