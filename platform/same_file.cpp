#include "platform/same_file.h"

#include <libgen.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace qbxflash {

namespace {

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  // Not there yet: its folder resolved, with its own name.
  std::string folder = path;
  std::string name = path;
  const std::string folderText = dirname(folder.data());
  const std::string nameText = basename(name.data());
  if (realpath(folderText.c_str(), resolved) != nullptr) return std::string(resolved) + "/" + nameText;
  return path;
}

}  // namespace

bool NameOneFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  const bool firstThere = stat(a.c_str(), &first) == 0;
  const bool secondThere = stat(b.c_str(), &second) == 0;
  if (firstThere && secondThere) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (firstThere != secondThere) return false;
  return Resolved(a) == Resolved(b);
}

}  // namespace qbxflash
