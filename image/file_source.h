#pragma once
// A file read from its start through a buffer of its own, with pread(), so
// that several readers can go through one open file, each at its own place,
// and the descriptor's own position is left alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/char_source.h"

struct FileSource {
  int fd = -1;
  uint64_t offset = 0;  // of the next load
  std::vector<char> buffer;
  size_t position = 0;
  size_t filled = 0;
  bool atEnd = false;
  int error = 0;  // errno of a failed read; the source then ends
};

FileSource MakeFileSource(int fd);
CharSource SourceOf(FileSource& file);

// The next count characters straight from the buffer, taken, when it holds
// them all; nullptr when a read has to load more or meets the end. For a
// reader that takes every character of a large file, a few at a time.
inline const char* TakeBuffered(FileSource& file, size_t count) {
  if (file.filled - file.position < count) return nullptr;
  const char* taken = file.buffer.data() + file.position;
  file.position += count;
  return taken;
}
