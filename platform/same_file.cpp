#include "platform/same_file.h"

#include <libgen.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace qbxflash {

namespace {

// The path without empty or "." parts: "d//u" and "./d/u" are "d/u".
std::string TidiedPath(const std::string& path) {
  std::string tidied;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") tidied += (tidied.empty() && path[0] != '/' ? "" : "/") + part;
    start = end + 1;
  }
  return tidied.empty() ? path : tidied;
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  // Not there yet: its folder resolved, with its own name.
  std::string folder = path;
  std::string name = path;
  const std::string folderText = dirname(folder.data());
  const std::string nameText = basename(name.data());
  if (realpath(folderText.c_str(), resolved) != nullptr) return std::string(resolved) + "/" + nameText;
  return TidiedPath(path);
}

bool IsDevice(const struct stat& info) { return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode); }

}  // namespace

bool NameOneFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool firstThere = stat(a.c_str(), &first) == 0;
  const bool secondThere = stat(b.c_str(), &second) == 0;
  if (firstThere && secondThere) {
    // Two nodes of one device (a port under another name) are one device.
    if (IsDevice(first) && IsDevice(second)) return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  if (firstThere != secondThere) return false;
  return Resolved(a) == Resolved(b);
}

}  // namespace qbxflash
