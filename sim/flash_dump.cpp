#include "sim/flash_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/hex_bytes.h"

namespace qbxsim {

namespace {

void append_hex_byte(std::string& out, std::uint8_t byte) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

// type, then count, address and data with the ones' complement checksum of
// all of them.
std::string srecord(char type, const std::vector<std::uint8_t>& fields) {
  std::string line = {'S', type};
  const auto count = static_cast<std::uint8_t>(fields.size() + 1);
  unsigned sum = count;
  append_hex_byte(line, count);
  for (const std::uint8_t byte : fields) {
    sum += byte;
    append_hex_byte(line, byte);
  }
  append_hex_byte(line, static_cast<std::uint8_t>(~sum & 0xFF));
  return line + "\r\n";
}

std::vector<std::uint8_t> address_fields(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

std::string page_records(std::uint32_t start, const FlashPage& page, std::size_t per_record) {
  std::string text;
  for (std::size_t offset = 0; offset < page.size(); offset += per_record) {
    auto fields = address_fields(start + static_cast<std::uint32_t>(offset));
    const std::size_t end = std::min(page.size(), offset + per_record);
    fields.insert(fields.end(), page.begin() + offset, page.begin() + end);
    text += srecord('3', fields);
  }
  return text;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string flash_srecords(const Flash& flash, std::size_t bytes_per_record) {
  std::string text;
  for (const auto& [start, page] : flash.pages) text += page_records(start, page, bytes_per_record);
  return text + srecord('7', address_fields(0));
}

std::string write_file_atomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "cannot create " + temp + ": " + std::strerror(errno);
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  const int saved = errno;
  ::fchmod(fd, 0644);
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) == 0) return {};
  std::string error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
  ::unlink(temp.c_str());
  return error;
}

}  // namespace qbxsim
