// The link on Windows, through COM ports that Wine maps to the Linux card
// simulator (scripts/test-windows.sh sets them up; test_ports.h names them).
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h.
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "card_record.h"
#include "open_failure_text.h"
#include "shown_text.h"
#include "port_address.h"
#include "port_list.h"
#include "crc16.h"
#include "results.h"
#include "exchanges.h"
#include "test_ports.h"
#include "text_frames.h"
#include "tricomm.h"
#include "windows_device_ids.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(WinComDevices, ComNIsTheDeviceNamespaceNameUnlessOverridden)
{
    EXPECT_EQ("\\\\.\\COM1", ComDevicePath(1));
    EXPECT_EQ("\\\\.\\COM12", ComDevicePath(12));
    EXPECT_EQ("\\\\.\\COM13", ComDevicePath(13));
    EXPECT_EQ("\\\\.\\COM256", ComDevicePath(256));
    EXPECT_EQ("", ComDevicePath(257));
    ASSERT_EQ(0, _putenv_s("RELAYCARD_COM9", "\\\\.\\COM1"));
    EXPECT_EQ("\\\\.\\COM1", ComDevicePath(9));
    ASSERT_EQ(0, _putenv_s("RELAYCARD_COM9", ""));
    EXPECT_EQ("\\\\.\\COM9", ComDevicePath(9));
    // A name outside the ANSI code page comes through whole, in UTF-8.
    ASSERT_EQ(0, _wputenv_s(L"RELAYCARD_COM10", L"C:\\ports\\\u03a9-\u8a08\u6e2c"));
    EXPECT_EQ("C:\\ports\\\xce\xa9-\xe8\xa8\x88\xe6\xb8\xac", ComDevicePath(10));
    ASSERT_EQ(0, _wputenv_s(L"RELAYCARD_COM10", L""));
}

// Windows' Bluetooth serial ports register as \Device\BthModem<n>; the
// listing marks them so that scan leaves them alone.
TEST(WinPortList, MarksBluetoothPorts)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr));
    const struct {
        const wchar_t* driver;
        const wchar_t* com;
        const char* device;
        bool bluetooth;
    } cases[] = {
        {L"\\Device\\BthModem7", L"COM77", "\\\\.\\COM77", true},
        {L"\\Device\\Serial9", L"COM78", "\\\\.\\COM78", false},
    };
    for (const auto& c : cases) {
        const DWORD bytes = static_cast<DWORD>((wcslen(c.com) + 1) * sizeof(wchar_t));
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, c.driver, 0, REG_SZ, reinterpret_cast<const BYTE*>(c.com), bytes));
    }
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    for (const auto& c : cases) {
        RegDeleteValueW(key, c.driver);
        const auto port = std::find_if(ports.begin(), ports.end(),
                                       [&](const SerialPortInfo& p) { return p.device == c.device; });
        ASSERT_NE(ports.end(), port) << c.device;
        EXPECT_EQ(c.bluetooth, port->bluetooth) << c.device;
    }
    RegCloseKey(key);
}

// Device Manager's ids of USB serial adapters, as Windows writes them.
TEST(WinPortList, UsbIdsFromDeviceIds)
{
    const struct {
        const char* hardwareId;
        const char* vendorId;
        const char* productId;
    } hardware[] = {
        {"USB\\VID_0403&PID_6001&REV_0600", "0403", "6001"},
        {"FTDIBUS\\VID_0403+PID_6015+DK0AHAJZA", "0403", "6015"},
        {"USB\\Vid_10c4&Pid_EA60&MI_00", "10c4", "ea60"},
        {"ACPI\\PNP0501", "", ""},
        {"USB\\VID_0403", "", ""},           // no product id
        {"USB\\VID_04G3&PID_6001", "", ""},  // not hex
        {"USB\\XVID_0403&PID_6001", "", ""},  // not a part of its own
        {"", "", ""},
    };
    for (const auto& c : hardware) {
        const UsbDeviceIds ids = UsbIdsFromHardwareId(c.hardwareId);
        EXPECT_EQ(c.vendorId, ids.vendorId) << c.hardwareId;
        EXPECT_EQ(c.productId, ids.productId) << c.hardwareId;
    }
    const struct {
        const char* instanceId;
        const char* serial;
    } instances[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
        {"USB\\VID_067B&PID_2303\\5&2C6E0B1&0&2", ""},  // made up by Windows: no serial number
        {"USB\\VID_2341&PID_0043&MI_00\\6&1A2B3C4D&0&0000", ""},  // an interface: the parent has it
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", ""},
        {"ROOT\\PORTS\\0000", ""},
        {"USB\\VID_0403&PID_6001", ""},
    };
    for (const auto& c : instances)
        EXPECT_EQ(c.serial, UsbSerialFromInstanceId(c.instanceId)) << c.instanceId;
}

// A port Device Manager knows is listed with its friendly name, maker and
// USB ids. Wine lists no such devices of its own, so the test registers one
// of the Ports class, as a driver's installation would, for a SERIALCOMM port.
TEST(WinPortList, DeviceManagersNamesAndIds)
{
    const GUID portsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    const HDEVINFO set = SetupDiCreateDeviceInfoList(&portsClass, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, set);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, L"PORTS", &portsClass, nullptr, nullptr, DICD_GENERATE_ID, &device))
        << GetLastError();
    const auto setText = [&](DWORD property, const wchar_t* text, std::size_t chars) {
        return SetupDiSetDeviceRegistryPropertyW(set, &device, property, reinterpret_cast<const BYTE*>(text),
                                                 static_cast<DWORD>(chars * sizeof(wchar_t)));
    };
    const wchar_t friendly[] = L"USB Serial Port (COM79)";
    const wchar_t maker[] = L"FTDI";
    const wchar_t hardwareIds[] = L"FTDIBUS\\COMPORT&VID_0403&PID_6001\0";  // a list
    EXPECT_TRUE(setText(SPDRP_FRIENDLYNAME, friendly, std::size(friendly)));
    EXPECT_TRUE(setText(SPDRP_MFG, maker, std::size(maker)));
    EXPECT_TRUE(setText(SPDRP_HARDWAREID, hardwareIds, std::size(hardwareIds)));
    ASSERT_TRUE(SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) << GetLastError();
    const HKEY deviceKey = SetupDiCreateDevRegKeyW(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, deviceKey);
    const wchar_t portName[] = L"COM79";
    RegSetValueExW(deviceKey, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName), sizeof portName);
    RegCloseKey(deviceKey);
    HKEY serialComm = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                             REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &serialComm,
                                             nullptr));
    RegSetValueExW(serialComm, L"\\Device\\VCP9", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                   sizeof portName);

    const std::vector<SerialPortInfo> ports = ListSerialPorts();

    RegDeleteValueW(serialComm, L"\\Device\\VCP9");
    RegCloseKey(serialComm);
    SetupDiRemoveDevice(set, &device);
    SetupDiDestroyDeviceInfoList(set);
    const auto port = std::find_if(ports.begin(), ports.end(),
                                   [](const SerialPortInfo& p) { return p.device == "\\\\.\\COM79"; });
    ASSERT_NE(ports.end(), port);
    EXPECT_EQ("COM79", port->comName());
    EXPECT_EQ("\\Device\\VCP9", port->driver);
    EXPECT_EQ("USB Serial Port (COM79)", port->friendlyName);
    EXPECT_EQ("FTDI", port->manufacturer);
    EXPECT_EQ("0403", port->vendorId);
    EXPECT_EQ("6001", port->productId);
    // The ports Device Manager does not know keep what SERIALCOMM says.
    for (const SerialPortInfo& other : ports) {
        if (&other != &*port) {
            EXPECT_EQ("", other.friendlyName) << other.device;
        }
    }
}

// Every refused open says why, holds nothing and leaves the link usable.
TEST(WinLinkOpen, FailuresByKind)
{
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string plainFile = std::string(temp) + "relaycard-not-a-port.txt";
    std::ofstream(plainFile) << "a file, not a port";

    struct Case {
        const char* name;
        std::string device;
        int baud;
        OpenFailureKind kind;
    };
    const Case cases[] = {
        {"mapped COM port whose device is absent", ComDevicePath(TestPort::Missing), 2400, OpenFailureKind::Missing},
        {"COM port Windows does not know", "\\\\.\\COM99", 2400, OpenFailureKind::Missing},
        {"path that does not exist", "C:\\no-such-folder\\port", 2400, OpenFailureKind::Missing},
        {"a plain file", plainFile, 2400, OpenFailureKind::Settings},
        {"rate the link does not offer", ComDevicePath(TestPort::Card), 1234, OpenFailureKind::Settings},
        {"name that is not UTF-8", "\\\\.\\COM\xff", 2400, OpenFailureKind::Other},
    };
    TRIComm comm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenResult opened = comm.Open(PortAddress::Device(c.device), c.baud);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_EQ(c.kind, opened.failure.kind) << opened.failure.detail;
        const std::string text = OpenFailureText(c.device, opened.failure);
        EXPECT_NE(std::string::npos, text.find(ShownText(c.device))) << text;  // as a terminal may show it
    }
    DeleteFileA(plainFile.c_str());
    // Nothing of the failures stays behind.
    const OpenResult card = comm.Open(PortAddress::Com(TestPort::Card), 2400);
    EXPECT_TRUE(card);
    EXPECT_EQ(OpenFailureKind::None, card.failure.kind);
    EXPECT_FALSE(card.lostBefore);
}

// The wait is the driver's read time-out: 10 ms a byte, and nothing comes.
TEST(WinLink, ReadOnAQuietLineWaitsItsTimeOutAndLeavesTheBufferAlone)
{
    TRIComm comm;
    const OpenResult opened = comm.Open(PortAddress::Com(TestPort::Silent), 2400);
    ASSERT_TRUE(opened) << OpenFailureText(opened.address.device(), opened.failure);
    comm.ClearDTR();  // refused on a pty: no failure, the port stays
    for (int wanted : {1, 30}) {
        std::uint8_t dest[32];
        std::memset(dest, 0xEE, sizeof dest);
        int count = wanted;
        const auto start = Clock::now();
        const ReadOutcome read = comm.Read(dest, count);
        EXPECT_FALSE(read);
        EXPECT_EQ(PortIo::Ok, read.io) << "a quiet line is not a lost one";
        EXPECT_GE(ElapsedMs(start), 10 * wanted - 2) << "wanted " << wanted;  // the timer's granularity
        EXPECT_EQ(wanted, count);
        EXPECT_EQ(0xEE, dest[0]);
    }
    EXPECT_TRUE(comm.IsOpen());
}

// The raw exchanges at both rates on one port: the format, the rate change
// and the purge all reach the card.
TEST(WinLink, TextAt2400ThenModbusAt9600OnTheSamePort)
{
    CRC16 tables;
    LoadCrcTables(tables);
    TRIComm comm;
    ASSERT_TRUE(comm.Open(PortAddress::Com(TestPort::Card), 2400));
    CardRecord text;
    EXPECT_EQ(ResultSuccess, PollText(comm, text).result);
    comm.Close();
    ASSERT_TRUE(comm.Open(PortAddress::Com(TestPort::Card), 9600));
    CardRecord modbus;
    ModbusBuffers buffers;
    EXPECT_EQ(ResultSuccess, PollModbus(comm, tables, buffers, modbus).result);
    for (int list = 0; list <= static_cast<int>(CardList::INPUT); ++list)
        EXPECT_EQ(text.selectedPosition(static_cast<CardList>(list)),
                  modbus.selectedPosition(static_cast<CardList>(list)));
    EXPECT_EQ(text.editText(CardEdit::SDDelaytime), modbus.editText(CardEdit::SDDelaytime));
}

// The simulator hangs up on the first request, as a pulled adapter would:
// the link lets the port go and later calls end at once.
TEST(WinLink, AHangUpDropsThePort)
{
    TRIComm comm;
    ASSERT_TRUE(comm.Open(PortAddress::Com(TestPort::HangsUp), 2400));
    const Bytes request = BuildPollTextFrame();
    comm.Write(request.data(), static_cast<int>(request.size()));
    std::uint8_t reply[30];
    for (int i = 0; i < 3 && comm.IsOpen(); ++i) {
        int count = 30;
        EXPECT_FALSE(comm.Read(reply, count));
        comm.Write(request.data(), static_cast<int>(request.size()));
    }
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(PortIo::Gone, comm.Write(request.data(), static_cast<int>(request.size())));
    int count = 30;
    const ReadOutcome read = comm.Read(reply, count);
    EXPECT_FALSE(read);
    EXPECT_EQ(PortIo::Gone, read.io);
    EXPECT_EQ(PortIo::Gone, comm.Drain());
    comm.ClearDTR();
    comm.Close();
    EXPECT_TRUE(comm.Open(PortAddress::Device("\\\\.\\COM250"), 2400).lostBefore) << "until the next open";
}

}  // namespace
