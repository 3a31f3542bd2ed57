/*
 * Renders simulated flash as S-record text and writes text to a file by way of a temporary one, so
 * a reader finds the old content or the new, never a part. Errors come back as messages, empty on
 * success.
 */
#include "sim/flash_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/record_encoder.h"

namespace qbxsim {

namespace {

std::string PageRecords(std::uint32_t start, const FlashPage& page, std::size_t perRecord) {
  std::string text;
  for (std::size_t offset = 0; offset < page.size(); offset += perRecord) {
    // The last record takes what is left: 100 bytes at 32 a record give 32, 32, 32 and 4.
    // perRecord must be above 0, being the loop's step.
    const std::size_t count = std::min(page.size() - offset, perRecord);
    qbxflash::AppendRecord(text, '3', start + static_cast<std::uint32_t>(offset), page.data() + offset,
                           count);
  }
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is tried again, and a short one continues from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string FlashSRecords(const Flash& flash, std::size_t bytesPerRecord) {
  std::string text;
  for (const auto& [start, page] : flash.pages) text += PageRecords(start, page, bytesPerRecord);
  // The end record is written even when there are no pages.
  qbxflash::AppendRecord(text, '7', 0, nullptr, 0);
  return text;
}

std::string CheckWritable(const std::string& path) {
  struct stat info {};
  // A temporary file beside a directory could be created, yet the later rename onto it would fail.
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return "cannot write " + path + ": " + std::strerror(EISDIR);
  }
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(temp.c_str());
  return {};
}

std::string WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return "cannot create " + temp + ": " + std::strerror(errno);
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Kept before fchmod and close can overwrite errno; a failed rename reports its own.
  const int saved = errno;
  ::fchmod(fd, 0644);
  ::close(fd);
  if (written && ::rename(temp.c_str(), path.c_str()) == 0) return {};
  std::string error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
  ::unlink(temp.c_str());
  return error;
}

}  // namespace qbxsim
