#include "platform/replaced_file.h"

#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/write_all.h"

namespace qbxflash {

namespace {

constexpr int kTemporaryTries = 100;

std::string FolderOf(const std::string& path) {
  std::string copy = path;
  return dirname(copy.data());
}

// The rename is on disk only once the folder's entry is.
bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

}  // namespace

bool StartReplacing(ReplacedFile& file, const std::string& target, const char* kind) {
  file = ReplacedFile{};
  file.target = target;
  const std::string stem = FolderOf(target) + "/.qbxflash-" + kind + "-" + std::to_string(getpid()) + "-";
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int i = 0; i < kTemporaryTries; ++i) {
    file.temporary = stem + std::to_string((now + i) & 0xFFFFFF);
    // The umask applies to the mode as to any new file; O_EXCL and
    // O_NOFOLLOW keep it a file of its own.
    file.fd = open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file.fd >= 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool WriteReplacing(ReplacedFile& file, std::string_view text) { return WriteAll(file.fd, text); }

ReplaceEnd FinishReplacing(ReplacedFile& file) {
  bool done = fsync(file.fd) == 0;
  int error = errno;
  if (close(file.fd) != 0 && done) {
    done = false;
    error = errno;
  }
  file.fd = -1;
  if (done && rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    unlink(file.temporary.c_str());
    errno = error;
    return ReplaceEnd::NotReplaced;
  }
  return SyncFolder(FolderOf(file.target)) ? ReplaceEnd::Done : ReplaceEnd::NotSynced;
}

void AbandonReplacing(ReplacedFile& file) {
  const int error = errno;
  if (file.fd >= 0) close(file.fd);  // the file is dropped: a failed close loses nothing
  file.fd = -1;
  unlink(file.temporary.c_str());
  errno = error;
}

}  // namespace qbxflash
