#include "link/port_tables.h"

#include "base/characters.h"

namespace qbxflash {

namespace {

// The COM port is a device path on Linux: the kit's port numbers, UART
// addresses and IRQs of a PC have no use here.
const PortEntry portTable[kPortChoices] = {{"COM1:"}, {"COM2:"}, {"COM3:"}, {"COM4:"}};

const BaudEntry baudTable[kBaudChoices] = {
    {"9600", 9600}, {"19200", 19200}, {"38400", 38400}, {"57600", 57600}, {"115200", 115200},
};

}  // namespace

const PortEntry& PortTableEntry(int portChoice) { return portTable[portChoice - 1]; }

const BaudEntry& BaudTableEntry(int baudChoice) { return baudTable[baudChoice - 1]; }

std::string ComDevicePath(const ComPortMap& map, int portChoice) {
  const auto mapped = map.devices.find(portChoice);
  if (mapped != map.devices.end()) return mapped->second;
  return "/dev/ttyS" + std::to_string(portChoice - 1);
}

int ComPortNumber(const std::string& port) {
  const std::string upper = UpperCase(port);
  if (upper.size() != 4 || upper.compare(0, 3, "COM") != 0 || upper[3] < '1' || upper[3] > '4') return 0;
  return upper[3] - '0';
}

bool IsLineRate(long baud) {
  for (const BaudEntry& entry : baudTable) {
    if (entry.bitRate == baud) return true;
  }
  return false;
}

}  // namespace qbxflash
