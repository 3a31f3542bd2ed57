#include "base/diagnostics.h"

#include <unistd.h>

#include <string>

#include "base/write_all.h"

namespace qbxflash {

void Diagnose(std::string_view text) {
  std::string line = "qbxflash: ";
  line.append(text);
  line += '\n';
  // Best effort: when standard error fails too, nothing is left to tell.
  WriteAll(STDERR_FILENO, line);
}

}  // namespace qbxflash
