/*
 * Checks that standard output took what was printed, and tells a failure with its errno text when
 * one is known.
 */
#include "app/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/diagnostics.h"

namespace qbxflash {

namespace {

bool NotWritten(int error) {
  Diagnose(std::string("standard output: ") + (error != 0 ? std::strerror(error) : "write error"));
  return false;
}

}  // namespace

bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  // The stream's error flag outlasts the write that set it, so a successful flush alone proves
  // nothing.
  if (flushed && !std::ferror(stdout)) return true;
  // An earlier write that failed left its errno long gone.
  return NotWritten(error);
}

bool StandardOutputTakes(const char* text) {
  errno = 0;
  if (std::fputs(text, stdout) == EOF) return NotWritten(errno);
  return StandardOutputWritten();
}

}  // namespace qbxflash
