/*
 * Settles which file a name means without opening it. An existing name is taken as it stands;
 * otherwise a name without a directory is compared, ignoring case, with the entries of the current
 * directory, and a single match replaces it. No match or several end in a refusal with a worded
 * reason.
 */
#include "image/firmware_name.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/characters.h"

namespace qbxflash {

namespace {

std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return "the current directory";
  return buffer.data();
}

// Names in the current directory equal to name but for case.
std::vector<std::string> NamesIgnoringCase(const std::string& name) {
  std::vector<std::string> matches;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
  if (!dir) return matches;
  const std::string wanted = UpperCase(name);
  while (const dirent* entry = readdir(dir.get())) {
    if (UpperCase(entry->d_name) == wanted) matches.push_back(entry->d_name);
  }
  return matches;
}

}  // namespace

bool FindFirmwareFile(const std::string& name, std::string* path, std::string* reason) {
  *path = name;
  struct stat info;
  // lstat also counts a dangling symbolic link as present. Errors other than ENOENT return true as
  // well, so only a name known to be absent starts the search.
  if (lstat(name.c_str(), &info) == 0 || errno != ENOENT) return true;
  if (name.find('/') != std::string::npos) {
    *reason = "no file " + name + " (a name with a directory in it is taken as it is)";
    return false;
  }
  const std::string missing = "no file " + name + " in " + CurrentDirectory();
  const std::vector<std::string> matches = NamesIgnoringCase(name);
  // For fw.s19, a lone FW.S19 is taken; with Fw.s19 beside it there are two matches and neither
  // is.
  if (matches.size() == 1) {
    *path = matches.front();
    return true;
  }
  if (matches.empty()) {
    *reason = missing + ", nor one whose name differs from it only in case";
    return false;
  }
  std::string names;
  for (const std::string& match : matches) names += (names.empty() ? "" : ", ") + match;
  *reason = missing + ", and " + std::to_string(matches.size()) +
            " whose names differ from it only in case (" + names + "), so none is taken";
  return false;
}

}  // namespace qbxflash
