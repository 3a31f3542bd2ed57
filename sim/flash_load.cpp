#include "sim/flash_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "formats/char_source.h"
#include "formats/record_types.h"
#include "formats/strict_reader.h"

namespace qbxsim {

namespace {

// The strict reader reports only what makes a file unsound; its notes on
// the layout (line ends, case) stay in its layout and are no concern here.
struct Problems {
  std::string first;
  std::uint64_t count = 0;
};

void CollectProblem(void* context, qbxflash::Finding finding) {
  Problems& problems = *static_cast<Problems*>(context);
  if (problems.count++ == 0)
    problems.first = "line " + std::to_string(finding.line) + ": " + std::move(finding.text);
}

std::string Describe(const std::string& name, const Problems& problems) {
  std::string text = name + " is not a sound S-record file: " + problems.first;
  if (problems.count > 1) text += " (and " + std::to_string(problems.count - 1) + " more problems)";
  return text;
}

// The whole file: a FLASH image is small enough to hold, and reading it at
// once keeps the file's errors apart from the records'.
std::string ReadWholeFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      return n == 0 ? std::string() : "cannot read " + path + ": " + std::strerror(saved);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string LoadFlash(const std::string& name, const std::string& text, Flash& flash) {
  qbxflash::TextSource source{text};
  Problems problems;
  qbxflash::StrictReader reader = qbxflash::MakeStrictReader(qbxflash::SourceOf(source),
                                                             {&problems, CollectProblem});
  Flash loaded = flash;
  qbxflash::StrictRecord record;
  while (qbxflash::ReadStrictRecord(reader, &record))
    if (qbxflash::IsDataType(record.type))
      FlashWrite(loaded, record.address, record.data.data(), static_cast<std::size_t>(record.dataCount));
  if (problems.count != 0) return Describe(name, problems);
  flash = std::move(loaded);
  return {};
}

std::string LoadFlashFile(const std::string& path, Flash& flash) {
  std::string text;
  const std::string error = ReadWholeFile(path, text);
  return error.empty() ? LoadFlash(path, text, flash) : error;
}

}  // namespace qbxsim
