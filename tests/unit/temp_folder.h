/*
 * Each test starts with a new empty folder whose name SetUp keeps in folder_, and TearDown deletes
 * that folder with whatever the test put there. The helpers build their paths from folder_, so
 * they work only between those two calls. Names are joined as given, so one with a slash in it
 * reaches a subfolder that must already exist.
 */
#pragma once
// A folder of a test's own under /tmp, removed after it, with its files
// read and written whole.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qbxflash {

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qbx_test_XXXXXX";
    // mkdtemp writes over the six X's in place, so the name must be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(name));
    folder_ = name;
  }
  void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf '" + folder_ + "'").c_str())); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  void Put(const std::string& name, const std::string& text) const {
    // The unnamed stream closes at the end of this statement, so the text is in the file when Put
    // returns; earlier contents are replaced.
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // sub is appended as it stands, so it needs its own leading slash, as in "/textfile". The order
  // is readdir's, and a folder that can't be opened gives an empty list.
  std::vector<std::string> Entries(const std::string& sub = "") const {
    std::vector<std::string> names;
    DIR* dir = opendir((folder_ + sub).c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  std::string folder_;
};

}  // namespace qbxflash
