#pragma once
// Firmware files and a captured console for the image tests.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_output.h"
#include "image/firmware_file.h"

namespace firmware_test {

inline std::string& Captured() {
  static std::string text;
  return text;
}
inline void Capture(std::string_view text) { Captured().append(text); }

// One S-record line with its count and checksum, CR LF at its end.
inline std::string Record(const std::string& type, uint32_t address,
                          const std::vector<uint8_t>& data) {
  int addressBytes = type == "S1" ? 2 : type == "S2" ? 3 : 4;
  if (addressBytes + data.size() + 1 > 255) std::abort();  // no such record
  std::vector<uint8_t> body;
  body.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
  for (int i = addressBytes - 1; i >= 0; --i) body.push_back((address >> (8 * i)) & 0xFF);
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : body) sum += b;
  body.push_back(static_cast<uint8_t>(~sum & 0xFF));
  std::string line = type;
  char hex[3];
  for (uint8_t b : body) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

// Bytes seed, seed+1, ... (mod 256): every byte of a test image differs from
// its neighbours, so a shifted or lost byte shows.
inline std::vector<uint8_t> Pattern(size_t count, int seed) {
  std::vector<uint8_t> data(count);
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(seed + i);
  return data;
}

// Writes the text to a fresh file and opens it as the firmware file;
// captures the console for the test's lifetime.
class FirmwareFileFixture {
 public:
  FirmwareFileFixture() {
    Captured().clear();
    UseConsoleWriter(Capture);
  }
  ~FirmwareFileFixture() {
    CloseFirmwareFile();
    UseConsoleWriter(nullptr);
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool Open(const std::string& contents) {
    char name[] = "/tmp/qbx_firmware_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    path_ = name;
    bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    close(fd);
    std::string reason;
    return written && OpenFirmwareFile(path_, &reason);
  }

 private:
  std::string path_;
};

}  // namespace firmware_test
