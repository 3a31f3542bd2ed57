#include "link/port_tables.h"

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

}  // namespace qbxflash
