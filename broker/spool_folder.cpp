/*
 * Works out where the spool folder lies, makes it when asked, and hands back a descriptor once the
 * opened folder has passed a check of owner and mode. OpenSpoolFolder runs the steps in order:
 * make, open, check. Failures come back as -1, with the reason in why unless a folder that was not
 * to be made is simply missing.
 */
#include "broker/spool_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qbxflash {
namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Each missing folder on the way made 0700; those already there are left
// as they are (the user's home, /tmp, ...).
bool MakeFolders(const std::string& dir, std::string* why) {
  // The search starts at index 1 to pass over the root: "/a/b" makes "/a", then, with slash at
  // npos, "/a/b" whole.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string part = dir.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = "cannot make the spool folder " + part + ": " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// Looks at the descriptor, not the path, so the folder judged is the one already open. Mode 0755
// passes, 0775 does not.
bool IsSafeFolder(int fd, const std::string& dir, std::string* why) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    *why = "cannot look at the spool folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (status.st_uid != geteuid()) {
    *why = "the spool folder " + dir + " belongs to another user";
    return false;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = "the spool folder " + dir + " may be written by other users: chmod 700 it";
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultSpoolDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (IsAbsolute(state)) return std::string(state) + "/qbxflash/spool";
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.local/state/qbxflash/spool";
  return "";
}

int OpenSpoolFolder(const std::string& dir, bool create, std::string* why) {
  // Cleared first, because an empty why beside -1 tells the caller of a missing folder.
  why->clear();
  if (dir.empty()) {
    *why = "no spool folder: set HOME or XDG_STATE_HOME, or name one with --spool";
    return -1;
  }
  if (create && !MakeFolders(dir, why)) return -1;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return -1;
    *why = errno == ENOTDIR || errno == ELOOP
               ? "the spool folder " + dir + " is not a folder (a link is not followed)"
               : "cannot open the spool folder " + dir + ": " + std::strerror(errno);
    return -1;
  }
  if (!IsSafeFolder(fd, dir, why)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace qbxflash
