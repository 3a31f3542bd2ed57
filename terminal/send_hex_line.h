#pragma once
// The terminal's "Send: " line: one typed hex line sent to the unit.
#include "link/unit_link.h"
#include "terminal/hex_line.h"

namespace qbxflash {

// SendFailure: a byte was refused, the rest of the line dropped. Malformed:
// nothing of the line was sent and the program is to end.
enum class SendOutcome { Success, SendFailure, Malformed };

SendOutcome SendHexLine(const UnitLink& link, ValueList& list);

}  // namespace qbxflash
