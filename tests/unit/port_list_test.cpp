// Listing serial devices over a sysfs and /dev laid out in a scratch folder
// the way the kernel and udev lay them out.
#include "platform/port_list.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/port_listing.h"

namespace qbxflash {

namespace fs = std::filesystem;

namespace {

// The tests pass roots_ to ListSerialPorts, so the listing reads the scratch tree instead of the
// machine's own /sys and /dev, and the paths it reports begin with the scratch folder. A test that
// wants another layout changes the tree or roots_ before it lists.
class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qbx-ports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    roots_.sysClassTty = (root_ / "sys/class/tty").string();
    roots_.dev = (root_ / "dev").string();
    fs::create_directories(roots_.sysClassTty);
    fs::create_directories(root_ / "dev/serial/by-id");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stream is a temporary, closed at the end of the statement, so the text is in the file when
  // this returns.
  void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A device under sys/devices with its driver link into sys/bus.
  void Device(const std::string& path, const std::string& bus, const std::string& driver) {
    // Parent folders are created on the way but get no driver link. A chain such as port,
    // controller and mainboard device needs one call for each level that is to have a driver.
    const fs::path device = root_ / "sys/devices" / path;
    fs::create_directories(device);
    fs::create_directories(root_ / "sys/bus" / bus / "drivers" / driver);
    // The link text counts from the folder that holds the link, as in sysfs: for pnp0/00:00 it is
    // ../../../bus/pnp/drivers/serial. The device folder has to exist before the link can be put
    // into it.
    fs::create_symlink(fs::relative(root_ / "sys/bus" / bus / "drivers" / driver, device), device / "driver");
  }
  // /sys/class/tty/NAME with its device link; a node /dev/NAME unless told not to.
  fs::path Tty(const std::string& name, const std::string& devicePath, bool node = true) {
    fs::path entry = fs::path(roots_.sysClassTty) / name;
    fs::create_directories(entry);
    // Without this check an empty path would link the entry to sys/devices itself instead of
    // leaving it with no device.
    if (!devicePath.empty())
      fs::create_symlink(fs::relative(root_ / "sys/devices" / devicePath, entry), entry / "device");
    // An ordinary empty file stands for the device node, which is enough because the listing looks
    // at nodes without opening them.
    if (node) Write(root_ / "dev" / name, "");
    return entry;
  }
  // The entries made here share one port device, which the caller sets up with Device; only the
  // attributes tell them apart. These end in a newline as in sysfs, while the tests expect "0x3F8"
  // and "4" without it, so the listing has to strip it.
  void Uart(const std::string& name, int type, const std::string& port, const std::string& irq,
            bool node = true) {
    const fs::path entry = Tty(name, "pnp0/00:00/00:00:0/00:00:0.0", node);
    Write(entry / "type", std::to_string(type) + "\n");
    Write(entry / "port", port + "\n");
    Write(entry / "irq", irq + "\n");
  }
  // The target counts from dev/serial/by-id, so two levels up is dev, where Tty puts the node.
  void ById(const std::string& link, const std::string& name) {
    fs::create_symlink("../../" + name, root_ / "dev/serial/by-id" / link);
  }

  // The machine of most cases: a 16550A on the mainboard behind the serial
  // core's port and controller devices, empty ttyS slots, two FTDI adapters,
  // an ACM device, and ttys of other kinds.
  void TypicalMachine() {
    // The device link of a UART leads to the innermost of these three, whose own driver is "port".
    // The search for the driver has to climb past it and past "ctrl" to reach "serial" on the pnp
    // device.
    Device("pnp0/00:00", "pnp", "serial");
    Device("pnp0/00:00/00:00:0", "serial-base", "ctrl");
    Device("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
    Uart("ttyS0", PORT_16550A, "0x3F8", "4");
    Uart("ttyS1", PORT_UNKNOWN, "0x2F8", "3");
    Uart("ttyS2", PORT_16550A, "0x3E8", "5", false);
    // For a USB adapter the driver link sits on the ttyUSB device itself, for the ACM device
    // further down on the USB interface.
    Device("usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    Device("usb1/1-2/1-2:1.0/ttyUSB10", "usb-serial", "ftdi_sio");
    Device("usb1/1-3/1-3:1.0", "usb", "cdc_acm");
    // Made before ttyUSB0, so that the order of creation is not the order expected.
    Tty("ttyUSB10", "usb1/1-2/1-2:1.0/ttyUSB10");
    Tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    Tty("ttyACM0", "usb1/1-3/1-3:1.0");
    Tty("ttyUSB2", "");  // no device link: no driver known
    Tty("ttySAC0", "");
    Tty("tty5", "");
    Tty("console", "");
    ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    ById("usb-Arduino_Uno_7543-if00", "ttyACM0");
  }

  static std::vector<std::string> Names(const PortList& list) {
    std::vector<std::string> names;
    for (const SerialPortEntry& port : list.ports) names.push_back(port.name);
    return names;
  }

  fs::path root_;
  PortListRoots roots_;
};

// The kinds come as ttyS, ttyUSB, ttyACM, which is not alphabetical, and within a kind the number
// counts: ttyUSB2 stands before ttyUSB10, where comparing text would put it after.
TEST_F(PortListTest, ListsUartsAndUsbDevicesInOrder) {
  TypicalMachine();
  const PortList list = ListSerialPorts(roots_);
  EXPECT_TRUE(list.sysfsReadable);
  // ttyS1 has no UART, ttyS2 no device node; ttySAC0, tty5 and console are of other kinds.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ttyS0", "ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0"}));
}

TEST_F(PortListTest, WhatIsKnownOfEachDevice) {
  TypicalMachine();
  const PortList list = ListSerialPorts(roots_);
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(list.ports.size(), 5U);
  const SerialPortEntry& uart = list.ports[0];
  EXPECT_EQ(uart.devicePath, roots_.dev + "/ttyS0");
  EXPECT_EQ(uart.uartType, PORT_16550A);
  EXPECT_EQ(uart.ioPort, "0x3F8");
  EXPECT_EQ(uart.irq, "4");
  EXPECT_EQ(uart.driver, "serial");  // past the serial core's own port and ctrl
  EXPECT_TRUE(uart.byIdPaths.empty());
  EXPECT_TRUE(uart.accessible);

  const SerialPortEntry& adapter = list.ports[1];
  EXPECT_EQ(adapter.driver, "ftdi_sio");
  EXPECT_EQ(adapter.byIdPaths,
            std::vector<std::string>{roots_.dev +
                                     "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
  // A USB adapter has no type attribute in this tree, so the field stays 0.
  EXPECT_EQ(adapter.uartType, 0);
  // ttyUSB2 is listed all the same: a missing driver leaves the field empty and does not drop the
  // device.
  EXPECT_EQ(list.ports[2].driver, "");
  EXPECT_EQ(list.ports[3].driver, "ftdi_sio");
  EXPECT_EQ(list.ports[4].driver, "cdc_acm");
  EXPECT_EQ(list.ports[4].byIdPaths.size(), 1U);
}

// A tty of another kind is present, so this is a folder that was read and held nothing to list, as
// opposed to one that could not be read.
TEST_F(PortListTest, NoDevicesIsAnEmptyList) {
  Tty("tty0", "");
  const PortList list = ListSerialPorts(roots_);
  EXPECT_TRUE(list.sysfsReadable);
  EXPECT_TRUE(list.ports.empty());
}

// The nodes of ttyS0 and ttyS1 are still in dev, but a node alone does not tell whether there is a
// UART behind it; that comes from sysfs. The by-id links are found as before, since they live
// under dev.
TEST_F(PortListTest, WithoutSysfsUsbNodesComeFromDevAndUartsAreLeftOut) {
  TypicalMachine();
  roots_.sysClassTty = (root_ / "nowhere").string();
  const PortList list = ListSerialPorts(roots_);
  EXPECT_FALSE(list.sysfsReadable);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0"}));
  EXPECT_EQ(list.ports[0].byIdPaths.size(), 1U);
}

// Opening a serial device raises DTR and RTS, which may reset what hangs on
// the line: listing must not open any of them.
TEST_F(PortListTest, OpensNoDevice) {
  // Has to come before the watch is set, or the files created here would be reported as opened.
  TypicalMachine();
  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // another event.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch covers the entries directly in dev, where the device nodes are, and not the folders
  // below it.
  ASSERT_GE(inotify_add_watch(watch, roots_.dev.c_str(), IN_OPEN | IN_MODIFY | IN_ATTRIB), 0);
  EXPECT_EQ(ListSerialPorts(roots_).ports.size(), 5U);
  // The events are read in place as structures, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[4096];
  std::vector<std::string> touched;
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Reading the folder itself (no name) is how the nodes are found.
      if (event->len > 0 && !(event->mask & IN_ISDIR)) touched.push_back(event->name);
      // Events differ in length: the fixed part is followed by len bytes of name, so the next one
      // starts after both.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  // The message is evaluated only on failure, when touched has at least one entry, so front() is
  // never called on an empty vector here.
  EXPECT_TRUE(touched.empty()) << touched.front();
}

struct FormatCase {
  const char* name;
  PortList list;
  std::string expected;
};

// Formats lists built by hand, so neither sysfs nor devices are involved and combinations that a
// listing would not give can be tried as well.
TEST(PortListFormat, AsShown) {
  SerialPortEntry uart;
  uart.name = "ttyS0";
  uart.devicePath = "/dev/ttyS0";
  uart.uartType = PORT_16550A;
  uart.ioPort = "0x3F8";
  uart.irq = "4";
  uart.driver = "serial";
  SerialPortEntry mmio = uart;
  mmio.name = "ttyS5";
  mmio.devicePath = "/dev/ttyS5";
  // A type without a name is shown by its number. Together with the address 0x0 and the empty IRQ
  // and driver below, each of which drops its part of the text, the whole line is "UART of type
  // 99".
  mmio.uartType = 99;
  mmio.ioPort = "0x0";
  mmio.irq = "";
  mmio.driver = "";
  SerialPortEntry adapter;
  adapter.name = "ttyUSB0";
  adapter.devicePath = "/dev/ttyUSB0";
  adapter.driver = "ftdi_sio";
  adapter.byIdPaths = {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"};
  // Adds a line on the missing access, which names the group. The adapter is still the one
  // suggested in the last line of the mixed case.
  adapter.accessible = false;
  adapter.group = "dialout";
  SerialPortEntry modem;
  // The longest name of the cases: it sets the column where the descriptions start, so ttyS0 is
  // padded in the lists that hold it and not when ttyS0 is alone.
  modem.name = "ttyACM12";
  modem.devicePath = "/dev/ttyACM12";

  // The last line of a list suggests a USB device before a mainboard UART, and its by-id path
  // before its node: the by-id path in the mixed case, /dev/ttyACM12 where there is none, and
  // /dev/ttyS0 only when nothing else is listed. The false in a PortList is sysfsReadable and
  // brings in the remark about /sys/class/tty, with or without ports.
  const FormatCase cases[] = {
      {"empty", PortList{},
       "No serial ports found.\n"
       "A USB serial adapter shows up as /dev/ttyUSB* or /dev/ttyACM* once it is plugged in.\n"},
      {"empty without sysfs", PortList{{}, false},
       "No serial ports found. (/sys/class/tty could not be read, so /dev/ttyS* are not listed.)\n"
       "A USB serial adapter shows up as /dev/ttyUSB* or /dev/ttyACM* once it is plugged in.\n"},
      {"mainboard only", PortList{{uart}, true},
       "Serial ports:\n"
       "  /dev/ttyS0  16550A UART at 0x3F8, IRQ 4, driver serial (COM1 by default)\n"
       "Use one as COM port N with --com N=DEVICE, e.g.: qbxflash --com 2=/dev/ttyS0\n"},
      {"mixed", PortList{{uart, mmio, adapter, modem}, true},
       "Serial ports:\n"
       "  /dev/ttyS0     16550A UART at 0x3F8, IRQ 4, driver serial (COM1 by default)\n"
       "  /dev/ttyS5     UART of type 99\n"
       "  /dev/ttyUSB0   USB serial adapter, driver ftdi_sio\n"
       "                 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
       "                 no read/write access for this user (the device belongs to group dialout)\n"
       "  /dev/ttyACM12  USB modem-class (CDC ACM) serial device\n"
       "Use one as COM port N with --com N=DEVICE, e.g.: qbxflash --com "
       "2=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"},
      {"usb without by-id", PortList{{uart, modem}, false},
       "Serial ports:\n"
       "  /dev/ttyS0     16550A UART at 0x3F8, IRQ 4, driver serial (COM1 by default)\n"
       "  /dev/ttyACM12  USB modem-class (CDC ACM) serial device\n"
       "(/sys/class/tty could not be read, so /dev/ttyS* are not listed.)\n"
       "Use one as COM port N with --com N=DEVICE, e.g.: qbxflash --com 2=/dev/ttyACM12\n"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatPortList(c.list), c.expected);
  }
}

}  // namespace

}  // namespace qbxflash
