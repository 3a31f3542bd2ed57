#pragma once
// Firmware files and a captured console for the image tests.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_output.h"
#include "formats/record_encoder.h"
#include "image/firmware_file.h"

namespace qbxflash {

namespace firmware_test {

inline std::string& Captured() {
  static std::string text;
  return text;
}
inline void Capture(std::string_view text) { Captured().append(text); }

// One S-record line with its count and checksum, CR LF at its end.
inline std::string Record(const std::string& type, uint32_t address, const std::vector<uint8_t>& data) {
  if (data.size() + 5 > 255) std::abort();  // no such record
  return RecordLine(type[1], address, data);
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
    CloseFirmwareFile(firmware);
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
    return written && OpenFirmwareFile(firmware, path_, &reason);
  }

  FileSource firmware;  // the firmware file as the run holds it

 private:
  std::string path_;
};

}  // namespace firmware_test

}  // namespace qbxflash
