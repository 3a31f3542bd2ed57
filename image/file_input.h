#pragma once
// An open firmware file as a format reads it (formats/firmware_format.h):
// its characters through a source of the caller's, and reads at offsets
// with pread(), which leave the descriptor's position alone.
#include <cstdint>

#include "formats/firmware_format.h"

namespace qbxflash {

struct FileAt {
  int fd = -1;
  uint64_t size = 0;         // as fstat() gave it when the file was opened
  void (*pace)() = nullptr;  // called before each read; it may end the reading by throwing
  int error = 0;             // errno of a failed read
};

// False, with errno, when fstat() fails.
bool OpenFileAt(int fd, FileAt* file);
// text: the file's characters from its start.
FirmwareInput InputOf(FileAt& file, CharSource text);
// Up to count of the file's first bytes into head: how many (0 when the
// read fails: file.error says so).
size_t ReadHead(FileAt& file, uint8_t* head, size_t count);

}  // namespace qbxflash
