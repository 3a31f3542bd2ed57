#pragma once
// The serial devices of this machine that an operator can name for a COM
// port: mainboard UARTs (/dev/ttyS*), USB serial adapters (/dev/ttyUSB*) and
// USB modems (/dev/ttyACM*). Found through sysfs and /dev alone: no device is
// opened, so nothing about a line (DTR, RTS, settings, locks) changes.
#include <string>
#include <vector>

namespace qbxflash {

struct SerialPortEntry {
  std::string name;                    // "ttyUSB0"
  std::string devicePath;              // "/dev/ttyUSB0"
  int uartType = 0;                    // ttyS only: the kernel's UART type (PORT_16550A ...)
  std::string ioPort;                  // ttyS only: the I/O address as sysfs shows it ("0x3F8"); "" when none
  std::string irq;                     // ttyS only: "4"; "" when unknown
  std::string driver;                  // "ftdi_sio", "cdc_acm", "serial"; "" when the system does not say
  std::vector<std::string> byIdPaths;  // /dev/serial/by-id/... links to this device
  bool accessible = true;              // this user may open it for reading and writing
  std::string group;                   // the device node's group, for the access hint
};

// Where to look: parameters so that a test can lay out a tree of its own.
struct PortListRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
};

struct PortList {
  std::vector<SerialPortEntry> ports;  // ttyS, then ttyUSB, then ttyACM, each by number
  // Without sysfs the UARTs cannot be told from empty ttyS slots: they are
  // left out, and USB devices are taken from /dev alone.
  bool sysfsReadable = true;
};

PortList ListSerialPorts(const PortListRoots& roots = PortListRoots{});

// "16550A" for the kernel's UART type numbers; nullptr for one it does not name.
const char* UartTypeName(int uartType);

}  // namespace qbxflash
