#pragma once
// What a test reads back from a pipe or a pseudo-terminal's master.
#include <unistd.h>

#include <string>

namespace qbxflash {

// What fd gives until its end, or until a non-blocking one has no more.
inline std::string ReadAvailable(int fd) {
  std::string got;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  return got;
}

}  // namespace qbxflash
