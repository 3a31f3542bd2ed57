/*
 * Offers standard output as a LineOut whose context stays null, since its write function ignores
 * it.
 */
#include "station/line_out.h"

#include <unistd.h>

#include "station/station_events.h"

namespace qbxflash {

namespace {

void WriteStandardOutput(void*, const std::string& line) { WriteLineWhole(STDOUT_FILENO, line); }

}  // namespace

LineOut StandardOutputLines() {
  LineOut out;
  out.write = WriteStandardOutput;
  return out;
}

}  // namespace qbxflash
