#include "sim/trace_line.h"

namespace qbxsim {

std::string trace_line(Direction direction, const Bytes& bytes, const std::string& note) {
  std::string line = direction == Direction::to_unit ? "> " : "< ";
  line += format_hex(bytes);
  if (!note.empty()) line += "  ; " + note;
  line += '\n';
  return line;
}

}  // namespace qbxsim
