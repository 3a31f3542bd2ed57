#include "link/port_tables.h"

#include <map>

namespace {

// The COM port is a device path on Linux: the kit's port numbers, UART
// addresses and IRQs of a PC have no use here.
const PortEntry portTable[kPortChoices] = {{"COM1:"}, {"COM2:"}, {"COM3:"}, {"COM4:"}};

const BaudEntry baudTable[kBaudChoices] = {
    {"9600", 9600}, {"19200", 19200}, {"38400", 38400}, {"57600", 57600}, {"115200", 115200},
};

std::map<int, std::string>& MappedDevices() {
  static std::map<int, std::string> devices;
  return devices;
}

}  // namespace

const PortEntry& PortTableEntry(int portChoice) { return portTable[portChoice - 1]; }

const BaudEntry& BaudTableEntry(int baudChoice) { return baudTable[baudChoice - 1]; }

void MapComPort(int portChoice, const std::string& devicePath) { MappedDevices()[portChoice] = devicePath; }

std::string ComDevicePath(int portChoice) {
  const auto mapped = MappedDevices().find(portChoice);
  if (mapped != MappedDevices().end()) return mapped->second;
  return "/dev/ttyS" + std::to_string(portChoice - 1);
}
