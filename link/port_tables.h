#pragma once
// COM ports and line rates the operator chooses from.
#include <string>

struct PortEntry {
  const char* portName;  // "COM1:"
  int kitPort;
  unsigned baseAddress;
  int irq;
};

struct BaudEntry {
  const char* baudText;  // "19200"
  int rateCode;
  long bitRate;
};

const PortEntry& PortTableEntry(int portChoice);  // 1..4
const BaudEntry& BaudTableEntry(int baudChoice);  // 1..5

// The serial device behind COM n: /dev/ttyS(n-1) unless mapped on the command line.
void MapComPort(int portChoice, const std::string& devicePath);
std::string ComDevicePath(int portChoice);
