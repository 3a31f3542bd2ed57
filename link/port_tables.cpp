#include "link/port_tables.h"

#include <map>

namespace {

const PortEntry portTable[] = {
    {"COM1:", 1, 0x3F8, 4},
    {"COM2:", 2, 0x2F8, 3},
    {"COM3:", 3, 0x3E8, 5},
    {"COM4:", 4, 0x2E8, 7},
};

const BaudEntry baudTable[] = {
    {"9600", 7, 9600},
    {"19200", 8, 19200},
    {"38400", 9, 38400},
    {"57600", 10, 57600},
    {"115200", 11, 115200},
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
