/*
 * Puts new content in a temporary file in the target's folder and renames it over the target. The
 * path goes through ReplaceTargetOf first; StartReplacing then fills the ReplacedFile record that
 * the later calls share. KeepModeAndOwner and WriteReplacing work on its open descriptor, and
 * FinishReplacing or AbandonReplacing ends it, closing the descriptor and giving up the hold for
 * fatal signals.
 */
#include "platform/replaced_file.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/write_all.h"
#include "platform/regular_file.h"
#include "platform/signal_safe_state.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

constexpr int kTemporaryTries = 100;

std::string FolderOf(const std::string& path) {
  // dirname may write into its argument and return a pointer into it, so it gets a copy that lives
  // until the result is a string. "/a/b" gives "/a", a bare "b" gives ".".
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

ReplaceTarget Refused(const std::string& why) { return {"", why}; }

ReplaceTarget LinkTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) {
    return Refused(errno == ENOENT
                       ? "Is a symbolic link to nothing"
                       : std::string("Is a symbolic link that does not resolve: ") + std::strerror(errno));
  }
  struct stat info {};
  if (stat(resolved, &info) != 0) return Refused(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) {
    return Refused(std::string("Is a symbolic link to ") + resolved + " (" + KindOfFile(info.st_mode) + ")");
  }
  return {resolved, ""};
}

void ReleaseHeld(ReplacedFile& file) {
  if (file.heldForSignals) ReleaseTemporaryFile();
  file.heldForSignals = false;
}

}  // namespace

ReplaceTarget ReplaceTargetOf(const std::string& path) {
  struct stat info {};
  // Any other failure is the creation's to report, with its own reason.
  if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {path, ""};
  if (S_ISLNK(info.st_mode)) return LinkTarget(path);
  return Refused(KindOfFile(info.st_mode));
}

bool KeepModeAndOwner(ReplacedFile& file, int* ownerError) {
  *ownerError = 0;
  struct stat old {};
  struct stat made {};
  if (stat(file.target.c_str(), &old) != 0) return errno == ENOENT;
  if (fstat(file.fd, &made) != 0) return false;
  mode_t mode = old.st_mode & 07777;
  if ((old.st_uid != made.st_uid || old.st_gid != made.st_gid) &&
      fchown(file.fd, old.st_uid, old.st_gid) != 0) {
    *ownerError = errno;
    // Those bits would now grant the caller's rights.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  // The mode comes after fchown, since a change of owner may clear the set-user-ID and
  // set-group-ID bits. Where the owner could not be kept, 04755 is set as 0755.
  return fchmod(file.fd, mode) == 0;
}

std::string ReplacementFolder(const std::string& target) { return FolderOf(target); }

bool StartReplacing(ReplacedFile& file, const std::string& target, const char* kind) {
  file = ReplacedFile{};
  file.target = target;
  const std::string stem = FolderOf(target) + "/.qbxflash-" + kind + "-" + std::to_string(getpid()) + "-";
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int i = 0; i < kTemporaryTries; ++i) {
    // The low 24 bits of clock count plus try: a name already taken is followed by the next
    // number, 16777215 by 0.
    file.temporary = stem + std::to_string((now + i) & 0xFFFFFF);
    // The umask applies to the mode as to any new file; O_EXCL and
    // O_NOFOLLOW keep it a file of its own.
    file.fd = open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file.fd >= 0) {
      file.heldForSignals = HoldTemporaryFile(file.temporary.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool WriteReplacing(ReplacedFile& file, std::string_view text) { return WriteAll(file.fd, text); }

ReplaceEnd FinishReplacing(ReplacedFile& file) {
  bool done = fsync(file.fd) == 0;
  int error = errno;
  // A failed close counts too, as some file systems report a lost write only there; an earlier
  // fsync error is kept over it.
  if (close(file.fd) != 0 && done) {
    done = false;
    error = errno;
  }
  file.fd = -1;
  // Looked at last, just before the rename, because after it the old content can no longer be
  // kept.
  if (done && file.abandonAtEndingSignal && EndingSignalArrived()) {
    done = false;
    error = EINTR;
  }
  if (done && rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) unlink(file.temporary.c_str());
  // Given up only once the temporary name is renamed or unlinked; sooner, a fatal signal in
  // between could leave the file behind.
  ReleaseHeld(file);
  if (!done) {
    errno = error;
    return ReplaceEnd::NotReplaced;
  }
  return SyncFolder(FolderOf(file.target)) ? ReplaceEnd::Done : ReplaceEnd::NotSynced;
}

void AbandonReplacing(ReplacedFile& file) {
  const int error = errno;
  if (file.fd >= 0) close(file.fd);  // the file is dropped: a failed close loses nothing
  // A second call then cannot close a descriptor number that has since been reused.
  file.fd = -1;
  unlink(file.temporary.c_str());
  ReleaseHeld(file);
  errno = error;
}

}  // namespace qbxflash
