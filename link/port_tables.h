#pragma once
// COM ports and line rates the operator chooses from.
#include <string>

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

// The serial device behind COM n: /dev/ttyS(n-1) unless mapped on the command line.
void MapComPort(int portChoice, const std::string& devicePath);
std::string ComDevicePath(int portChoice);
