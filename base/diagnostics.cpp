#include "base/diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/write_all.h"

namespace qbxflash {

namespace {

// Plain bytes, not a std::string: a line may be told at exit, after the
// thread's objects are gone.
thread_local char lastDiagnosis[1024];

}  // namespace

void Diagnose(std::string_view text) {
  const size_t kept = std::min(text.size(), sizeof lastDiagnosis - 1);
  std::memcpy(lastDiagnosis, text.data(), kept);
  lastDiagnosis[kept] = '\0';
  std::string line = "qbxflash: ";
  line.append(text);
  line += '\n';
  // Best effort: when standard error fails too, nothing is left to tell.
  WriteAll(STDERR_FILENO, line);
}

std::string LastDiagnosis() { return lastDiagnosis; }

}  // namespace qbxflash
