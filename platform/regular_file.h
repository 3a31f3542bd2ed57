#pragma once
// Opening a file the program reads as text: only a regular file, and
// without waiting in open() (a FIFO without a writer would hold it for ever).
#include <sys/types.h>

#include <string>

namespace qbxflash {

struct OpenedFile {
  int fd = -1;              // open for reading, blocking reads; -1 when refused
  bool missing = false;     // no such file
  bool notRegular = false;  // there, but a FIFO, a directory, a device...
  std::string why;          // when refused: "No such file or directory", "Is a FIFO", ...
};

OpenedFile OpenRegularFile(const std::string& path);

// What a file that is not a regular one is, worded as the system words "Is
// a directory": "Is a FIFO", "Is a character device", ...
const char* KindOfFile(mode_t mode);

}  // namespace qbxflash
