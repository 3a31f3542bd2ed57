#pragma once
// Where a sink's lines for standard output go: written whole there by a
// unit alone, or through the rack's display, which takes the units' lines
// off the terminal first.
#include <string>

namespace qbxflash {

struct LineOut {
  void* context = nullptr;
  // A whole line, without its line end.
  void (*write)(void* context, const std::string& line) = nullptr;
};

// Standard output, each line in one write().
LineOut StandardOutputLines();

}  // namespace qbxflash
