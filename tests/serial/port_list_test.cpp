// The port listing over a sysfs tree of our own (no USB adapter can be
// plugged into a test) and the port names it reaches.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "login_lines.h"
#include "port_list.h"
#include "ports_listing.h"
#include "scratch.h"
#include "utmp_file.h"

namespace {

class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder_.path().empty());
        root_ = folder_.path();
        sys_ = root_ + "/sys";
        dev_ = root_ + "/dev";
        // A UART that is there, a reserved slot with no chip, a slot with no device.
        uart("ttyS0", "4", "pnp0/00:00");
        uart("ttyS1", "0", "platform/serial8250");
        dir(sys_ + "/class/tty/ttyS2");
        file(sys_ + "/class/tty/ttyS2/type", "4");
        // A USB serial adapter: the tty's device is the usb-serial port, two
        // levels below the USB device that carries the ids.
        const std::string usb = sys_ + "/devices/pci0000:00/usb1/1-1";
        dir(usb + "/1-1:1.0/ttyUSB0");
        file(usb + "/idVendor", "0403");
        file(usb + "/idProduct", "6001");
        file(usb + "/manufacturer", "FTDI");
        file(usb + "/product", "FT232R USB UART");
        file(usb + "/serial", "A50285BI");
        tty("ttyUSB0", usb + "/1-1:1.0/ttyUSB0");
        driver(usb + "/1-1:1.0/ttyUSB0", "ftdi_sio");
        // A CDC device whose tty hangs off the interface.
        const std::string acm = sys_ + "/devices/pci0000:00/usb1/1-2";
        dir(acm + "/1-2:1.0");
        file(acm + "/idVendor", "2341");
        file(acm + "/idProduct", "0043");
        tty("ttyACM0", acm + "/1-2:1.0");
        // Consoles and pseudo-terminals are no serial ports.
        dir(sys_ + "/devices/virtual/tty/tty0");
        tty("tty0", sys_ + "/devices/virtual/tty/tty0");
        dir(dev_);
        for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"})
            file(dev_ + "/" + name, "");
        dir(dev_ + "/serial/by-id");
        link("../../ttyUSB0", dev_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    }

    void TearDown() override
    {
        unsetenv("RELAYCARD_COM2");
        unsetenv("RELAYCARD_COM5");
        std::filesystem::remove_all(root_);
    }

    void dir(const std::string& path) { std::filesystem::create_directories(path); }
    void file(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }
    void link(const std::string& target, const std::string& path) { ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); }
    void tty(const std::string& name, const std::string& device)
    {
        dir(sys_ + "/class/tty/" + name);
        link(device, sys_ + "/class/tty/" + name + "/device");
    }
    void driver(const std::string& device, const std::string& name)
    {
        dir(sys_ + "/bus/drivers/" + name);
        link(sys_ + "/bus/drivers/" + name, device + "/driver");
    }
    // A USB serial adapter's tty, one level below the USB device's ids.
    void usbTty(const std::string& name, const std::string& bus, const std::string& vendor,
                const std::string& product)
    {
        const std::string usb = sys_ + "/devices/pci0000:00/usb1/" + bus;
        dir(usb + "/" + bus + ":1.0/" + name);
        file(usb + "/idVendor", vendor);
        file(usb + "/idProduct", product);
        tty(name, usb + "/" + bus + ":1.0/" + name);
    }
    void uart(const std::string& name, const std::string& type, const std::string& parent)
    {
        const std::string device = sys_ + "/devices/" + parent + "/" + name;
        dir(device);
        tty(name, device);
        file(sys_ + "/class/tty/" + name + "/type", type);
    }

    scratch::Folder folder_{"ports"};
    std::string root_, sys_, dev_;
};

TEST_F(FakeMachine, ListsRealUartsAndUsbPortsWithWhatSysfsKnows)
{
    const std::vector<SerialPortInfo> ports = ListSerialPorts(sys_, dev_);
    ASSERT_EQ(3u, ports.size()) << PortListText(ports);
    EXPECT_EQ(dev_ + "/ttyS0", ports[0].device);
    EXPECT_EQ("COM1", ports[0].comName());
    EXPECT_EQ("mapping", ports[0].comViaName());
    EXPECT_EQ("", ports[0].vendorId);

    const SerialPortInfo& usb = ports[1];
    EXPECT_EQ(dev_ + "/ttyUSB0", usb.device);
    EXPECT_EQ("COM5", usb.comName());
    EXPECT_EQ("0403", usb.vendorId);
    EXPECT_EQ("6001", usb.productId);
    EXPECT_EQ("FTDI", usb.manufacturer);
    EXPECT_EQ("FT232R USB UART", usb.product);
    EXPECT_EQ("A50285BI", usb.serial);
    EXPECT_EQ("ftdi_sio", usb.driver);
    EXPECT_EQ(dev_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", usb.byId);

    EXPECT_EQ(dev_ + "/ttyACM0", ports[2].device);
    EXPECT_EQ("COM9", ports[2].comName());
    EXPECT_EQ("2341", ports[2].vendorId);
    EXPECT_EQ("", ports[2].byId);

    const SettingsJson json = PortListJson(ports);
    EXPECT_EQ("A50285BI", json[1]["serial"]);
    EXPECT_TRUE(json[0]["serial"].is_null());
}

// Whatever the driver calls its ttys: a tty is listed when sysfs has a
// device behind it, unless it is a UART slot with no chip (type 0).
TEST_F(FakeMachine, ListsEveryTtyWithHardwareBehindIt)
{
    uart("ttyAMA0", "32", "platform/fe201000.serial");   // Raspberry Pi PL011
    uart("ttyS3", "0", "platform/serial8250");           // a reserved slot: skipped
    usbTty("ttyXRUSB0", "1-3", "04e2", "1410");          // Exar
    usbTty("ttyMXUSB1", "1-4", "110a", "1150");          // Moxa UPort
    // A bound rfcomm link hangs off the Bluetooth connection.
    const std::string connection = sys_ + "/devices/pci0000:00/usb1/1-5/bluetooth/hci0/hci0:11";
    dir(connection);
    dir(sys_ + "/class/bluetooth");
    link(sys_ + "/class/bluetooth", connection + "/subsystem");
    tty("rfcomm0", connection);
    dir(sys_ + "/devices/virtual/tty/console");
    tty("console", sys_ + "/devices/virtual/tty/console");

    const std::vector<SerialPortInfo> ports = ListSerialPorts(sys_, dev_);
    struct Expected {
        const char* name;
        const char* vendor;
        bool bluetooth;
    };
    const Expected expected[] = {
        {"ttyS0", "", false},     {"ttyUSB0", "0403", false}, {"ttyACM0", "2341", false},
        {"rfcomm0", "", true},    {"ttyAMA0", "", false},     {"ttyMXUSB1", "110a", false},
        {"ttyXRUSB0", "04e2", false},
    };
    ASSERT_EQ(std::size(expected), ports.size()) << PortListText(ports);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(dev_ + "/" + expected[i].name, ports[i].device) << i;
        EXPECT_EQ(expected[i].vendor, ports[i].vendorId) << expected[i].name;
        EXPECT_EQ(expected[i].bluetooth, ports[i].bluetooth) << expected[i].name;
    }
    EXPECT_NE(std::string::npos, PortListText(ports).find("rfcomm0   -     bluetooth\n")) << PortListText(ports);
    EXPECT_EQ(true, PortListJson(ports)[3]["bluetooth"]);
}

// An override moves a COM number: the port it used to reach loses it, and a
// device that sysfs does not list (a pty) is listed under it.
TEST_F(FakeMachine, OverridesMoveComNumbers)
{
    file(dev_ + "/pts7", "");
    setenv("RELAYCARD_COM5", (dev_ + "/ttyACM0").c_str(), 1);
    setenv("RELAYCARD_COM2", (dev_ + "/pts7").c_str(), 1);
    const std::vector<SerialPortInfo> ports = ListSerialPorts(sys_, dev_);
    ASSERT_EQ(4u, ports.size()) << PortListText(ports);
    EXPECT_EQ("", ports[1].comName()) << "ttyUSB0 is no longer COM5";
    EXPECT_EQ("COM5", ports[2].comName());
    EXPECT_EQ("RELAYCARD_COM5", ports[2].comViaName());
    EXPECT_EQ(dev_ + "/pts7", ports[3].device);
    EXPECT_EQ("COM2", ports[3].comName());
    EXPECT_NE(std::string::npos, PortListText(ports).find("COM2 (RELAYCARD_COM2)"));
}

TEST_F(FakeMachine, BareNamesReachDevAndSerialById)
{
    EXPECT_EQ(dev_ + "/ttyUSB0", DeviceForPortName("ttyUSB0", dev_));
    const std::string byId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    EXPECT_EQ(dev_ + "/serial/by-id/" + byId, DeviceForPortName(byId, dev_));
    EXPECT_EQ(dev_ + "/ttyUSB9", DeviceForPortName("ttyUSB9", dev_)) << "missing, named as such on open";
    for (const char* refused : {"", ".", "..", "../etc/passwd", "foo bar", "nonexistent-adapter"})
        EXPECT_EQ("", DeviceForPortName(refused, dev_)) << refused;
    // A by-id link and its target are one port.
    EXPECT_EQ(SameDeviceKey(dev_ + "/ttyUSB0"), SameDeviceKey(dev_ + "/serial/by-id/" + byId));
}

}  // namespace

// A port as Windows lists it: Device Manager's name first, quoted, then what
// the USB device says, as on Linux.
TEST(PortsListing, WindowsPortWithDeviceManagersName)
{
    SerialPortInfo port;
    port.device = "\\\\.\\COM5";
    port.comNumber = 5;
    port.comVia = ComVia::Mapping;
    port.friendlyName = "USB Serial Port (COM5)";
    port.vendorId = "0403";
    port.productId = "6001";
    port.manufacturer = "FTDI";
    port.product = "FT232R USB UART";
    port.serial = "A50285BI";
    port.driver = "\\Device\\VCP0";
    EXPECT_EQ("\\\\.\\COM5     COM5  \"USB Serial Port (COM5)\", usb 0403:6001, FTDI FT232R USB UART, serial A50285BI, "
              "driver \\Device\\VCP0\n",
              PortListText({port}));
    EXPECT_EQ("USB Serial Port (COM5)", PortListJson({port})[0]["friendly_name"]);
    port.friendlyName.clear();
    EXPECT_TRUE(PortListJson({port})[0]["friendly_name"].is_null());
}

// utmp's login lines, what can still be known of another user's terminal
// when /proc hides its processes (hidepid): a getty or a login on the line
// whose process lives takes it; a record left by a session that ended, a
// closed record or another line does not.
TEST(LoginLines, AGettyOrALoginTakesItsTerminal)
{
    const scratch::Folder folder("utmp");
    const std::string path = folder / "utmp";
    const pid_t living = 4000, gone = 4001;
    const auto alive = [&](long pid) { return pid == living; };
    const auto isTtyS0 = [](const std::string& line) { return line == "ttyS0"; };
    const struct {
        const char* name;
        std::vector<UtmpEntry> entries;
        std::string reason;
    } cases[] = {
        {"a getty on the line", {{LOGIN_PROCESS, living, "ttyS0", "LOGIN"}},
         "a login prompt (getty) waits on it (utmp, process 4000)"},
        {"a login on the line, after another's getty",
         {{LOGIN_PROCESS, living, "ttyS0", "LOGIN"}, {USER_PROCESS, living, "ttyS0", "ops"}},
         "user ops is logged in on it (utmp, process 4000)"},
        {"a login whose process is gone", {{USER_PROCESS, gone, "ttyS0", "ops"}}, ""},
        {"a closed record", {{DEAD_PROCESS, living, "ttyS0", ""}}, ""},
        {"a login on another line", {{USER_PROCESS, living, "pts/3", "ops"}}, ""},
        {"a user name with a control character", {{USER_PROCESS, living, "ttyS0", "o\x1b[2Jps"}},
         "user o?[2Jps is logged in on it (utmp, process 4000)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteUtmpFile(path, c.entries)) << c.name;
        const std::vector<LoginRecord> records = ReadLoginRecords(path);
        EXPECT_EQ(c.entries.size(), records.size()) << c.name;
        EXPECT_EQ(c.reason, LoginReason(records, isTtyS0, alive)) << c.name;
    }
    EXPECT_TRUE(ReadLoginRecords(folder / "no-such-utmp").empty());
}
