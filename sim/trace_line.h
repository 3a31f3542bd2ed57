// The conversation log: one framed message a line, so tests can rebuild the
// exact byte streams of both directions from it.
#pragma once

#include <string>

#include "sim/hex_bytes.h"

namespace qbxsim {

enum class Direction { ToUnit, ToHost };

// "> F1 A5  ; reset\n" or "< 61 3A\n". The note is left out when empty.
std::string TraceLine(Direction direction, const Bytes& bytes, const std::string& note);

}  // namespace qbxsim
