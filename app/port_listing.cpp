#include "app/port_listing.h"

#include <algorithm>
#include <cstdio>

#include "app/standard_output.h"

namespace qbxflash {

namespace {

// COM n is /dev/ttyS(n-1) when --com does not say otherwise.
std::string DefaultComName(const SerialPortEntry& port) {
  if (port.name.size() != 5 || port.name.compare(0, 4, "ttyS") != 0) return {};
  const char digit = port.name[4];
  if (digit < '0' || digit > '3') return {};
  return std::string("COM") + static_cast<char>(digit + 1);
}

std::string Description(const SerialPortEntry& port) {
  std::string text;
  if (port.name.compare(0, 6, "ttyUSB") == 0) {
    text = "USB serial adapter";
  } else if (port.name.compare(0, 6, "ttyACM") == 0) {
    text = "USB modem-class (CDC ACM) serial device";
  } else {
    const char* type = UartTypeName(port.uartType);
    text = type ? std::string(type) + " UART" : "UART of type " + std::to_string(port.uartType);
    // Memory-mapped UARTs show an I/O port of 0.
    if (!port.ioPort.empty() && port.ioPort != "0x0" && port.ioPort != "0") text += " at " + port.ioPort;
    if (!port.irq.empty() && port.irq != "0") text += ", IRQ " + port.irq;
  }
  if (!port.driver.empty()) text += ", driver " + port.driver;
  const std::string com = DefaultComName(port);
  if (!com.empty()) text += " (" + com + " by default)";
  return text;
}

// The name to give --com: the by-id link, which stays the same whichever
// USB socket the adapter is plugged into and whatever else is plugged in.
const std::string& PreferredName(const SerialPortEntry& port) {
  return port.byIdPaths.empty() ? port.devicePath : port.byIdPaths.front();
}

// The device for the usage example: most likely the unit's cable is a USB
// adapter, best named by its by-id link.
const SerialPortEntry& ExamplePort(const PortList& list) {
  for (const SerialPortEntry& port : list.ports)
    if (!port.byIdPaths.empty()) return port;
  for (const SerialPortEntry& port : list.ports)
    if (port.name.compare(0, 4, "ttyS") != 0) return port;
  return list.ports.front();
}

}  // namespace

std::string FormatPortList(const PortList& list) {
  std::string text;
  if (list.ports.empty()) {
    text = "No serial ports found.";
    text += list.sysfsReadable ? "" : " (/sys/class/tty could not be read, so /dev/ttyS* are not listed.)";
    text += "\nA USB serial adapter shows up as /dev/ttyUSB* or /dev/ttyACM* once it is plugged in.\n";
    return text;
  }
  size_t width = 0;
  for (const SerialPortEntry& port : list.ports) width = std::max(width, port.devicePath.size());
  const std::string indent(2 + width + 2, ' ');
  text = "Serial ports:\n";
  for (const SerialPortEntry& port : list.ports) {
    text += "  " + port.devicePath + std::string(width - port.devicePath.size() + 2, ' ') +
            Description(port) + "\n";
    for (const std::string& link : port.byIdPaths) text += indent + link + "\n";
    if (!port.accessible) {
      text += indent + "no read/write access for this user";
      text += port.group.empty() ? "\n" : " (the device belongs to group " + port.group + ")\n";
    }
  }
  if (!list.sysfsReadable) text += "(/sys/class/tty could not be read, so /dev/ttyS* are not listed.)\n";
  text += "Use one as COM port N with --com N=DEVICE, e.g.: qbxflash --com 2=" +
          PreferredName(ExamplePort(list)) + "\n";
  return text;
}

int ListPortsCommand() {
  std::fputs(FormatPortList(ListSerialPorts()).c_str(), stdout);
  return StandardOutputWritten() ? 0 : 1;
}

}  // namespace qbxflash
