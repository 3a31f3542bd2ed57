#pragma once
// COM ports and line rates the operator chooses from.
#include <map>
#include <string>

namespace qbxflash {

struct PortEntry {
  const char* portName;  // "COM1:"
};

struct BaudEntry {
  const char* baudText;  // "19200"
  long bitRate;
};

constexpr int kPortChoices = 4;
constexpr int kBaudChoices = 5;

const PortEntry& PortTableEntry(int portChoice);  // 1..kPortChoices
const BaudEntry& BaudTableEntry(int baudChoice);  // 1..kBaudChoices

// COM ports mapped to serial devices on the command line (--com N=DEVICE).
struct ComPortMap {
  std::map<int, std::string> devices;
};

// The serial device behind COM n: /dev/ttyS(n-1) unless mapped.
std::string ComDevicePath(const ComPortMap& map, int portChoice);

// 1 to 4 for a port named COM1 to COM4 (either case), 0 for a device path.
int ComPortNumber(const std::string& port);

// One of the rates of the baud table.
bool IsLineRate(long baud);

}  // namespace qbxflash
