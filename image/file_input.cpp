#include "image/file_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qbxflash {

namespace {

int64_t ReadFileAt(void* context, uint64_t offset, uint8_t* out, size_t count) {
  FileAt& file = *static_cast<FileAt*>(context);
  if (file.pace) file.pace();
  size_t taken = 0;
  while (taken < count) {
    const ssize_t got = pread(file.fd, out + taken, count - taken, static_cast<off_t>(offset + taken));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.error = errno;
      return -1;
    }
    if (got == 0) break;
    taken += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(taken);
}

}  // namespace

bool OpenFileAt(int fd, FileAt* file) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  file->fd = fd;
  file->size = static_cast<uint64_t>(info.st_size);
  return true;
}

FirmwareInput InputOf(FileAt& file, CharSource text) {
  FirmwareInput input;
  input.text = text;
  input.context = &file;
  input.readAt = ReadFileAt;
  input.size = file.size;
  input.fd = file.fd;  // libelf reads the headers itself
  return input;
}

size_t ReadHead(FileAt& file, uint8_t* head, size_t count) {
  const int64_t got = ReadFileAt(&file, 0, head, count);
  return got < 0 ? 0 : static_cast<size_t>(got);
}

}  // namespace qbxflash
