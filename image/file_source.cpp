/*
 * Streams a descriptor's bytes through a 64 KiB buffer. Reading and peeking both go through
 * Refill, which loads only when the window is used up and tracks the offset itself, since pread
 * does not move the descriptor's. The end or an error sets atEnd, after which no further load is
 * tried.
 */
#include "image/file_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qbxflash {

namespace {

constexpr size_t kLoadSize = 64 * 1024;

bool Refill(FileSource& file) {
  if (file.window.next < file.window.end) return true;
  if (file.atEnd || file.fd < 0) return false;
  for (;;) {
    const ssize_t got = pread(file.fd, file.buffer.data(), file.buffer.size(),
                              static_cast<off_t>(file.offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) file.error = errno;
      file.atEnd = true;
      return false;
    }
    file.window.next = file.buffer.data();
    file.window.end = file.buffer.data() + got;
    file.offset += static_cast<uint64_t>(got);
    return true;
  }
}

int ReadFile(void* context, char* out, int count) {
  FileSource& file = *static_cast<FileSource*>(context);
  int taken = 0;
  while (taken < count && Refill(file)) {
    // A request may span loads: with 30 characters left and 100 wanted, 30 are copied, Refill
    // loads, and 70 follow.
    const size_t chunk = std::min(static_cast<size_t>(count - taken),
                                  static_cast<size_t>(file.window.end - file.window.next));
    std::memcpy(out + taken, file.window.next, chunk);
    file.window.next += chunk;
    taken += static_cast<int>(chunk);
  }
  return taken;
}

int PeekFile(void* context) {
  FileSource& file = *static_cast<FileSource*>(context);
  if (!Refill(file)) return -1;
  // Through unsigned char, a 0xFF byte gives 255 and is not taken for the -1 of the end.
  return static_cast<unsigned char>(*file.window.next);
}

}  // namespace

FileSource MakeFileSource(int fd) {
  FileSource file;
  file.fd = fd;
  file.buffer.resize(kLoadSize);
  return file;
}

CharSource SourceOf(FileSource& file) { return {&file, ReadFile, PeekFile, &file.window}; }

}  // namespace qbxflash
