#include "app/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/diagnostics.h"

namespace qbxflash {

bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  // An earlier write that failed left its errno long gone.
  Diagnose(std::string("standard output: ") + (error != 0 ? std::strerror(error) : "write error"));
  return false;
}

}  // namespace qbxflash
