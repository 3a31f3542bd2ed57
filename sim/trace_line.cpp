/*
 * Formats one log entry with its newline included, so whoever writes it out needs to add none.
 */
#include "sim/trace_line.h"

namespace qbxsim {

std::string TraceLine(Direction direction, const Bytes& bytes, const std::string& note) {
  std::string line = direction == Direction::ToUnit ? "> " : "< ";
  line += FormatHex(bytes);
  if (!note.empty()) line += "  ; " + note;
  line += '\n';
  return line;
}

}  // namespace qbxsim
