#pragma once
// The hex terminal's download file, open only while a download runs.
#include <cstddef>
#include <string>
#include <vector>

#include "link/unit_link.h"
#include "terminal/hex_line.h"

namespace qbxflash {

struct DownloadFile {
  int fd = -1;
  std::vector<char> buffer;
  size_t position = 0;
  size_t filled = 0;
  int error = 0;  // errno of a failed read; the download stops there
  std::string line;
};

struct Downloads {
  DownloadFile file;     // open only while a download runs
  std::string lastName;  // the most recent file that opened; an empty answer reuses it
};

// "File to download: ", then every line of that file parsed into the value
// list and sent. A file that cannot be opened is reported and nothing is sent.
void DownloadHexFile(const UnitLink& link, Downloads& downloads, ValueList& list);

void CloseDownloadFile(Downloads& downloads);  // no effect when not open

}  // namespace qbxflash
