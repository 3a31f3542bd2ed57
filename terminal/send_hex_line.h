#pragma once
// The terminal's "Send: " line: one typed hex line sent to the unit.
#include "link/unit_link.h"
#include "terminal/hex_line.h"

namespace qbxflash {

// SendFailure: a byte was refused, the rest of the line dropped. Malformed:
// nothing of the line was sent and the program is to end.
enum class SendOutcome { Success, SendFailure, Malformed };

// How a typed line that is not all hex bytes is met. SendAsZero: each bad
// character is reported and sent as 0, a malformed line ends the program
// (the dialogue's terminal, whose operators know it so). Refuse: the line
// is reported and not sent, the value list stays as it was, and the
// terminal goes on.
enum class BadLinePolicy { SendAsZero, Refuse };

SendOutcome SendHexLine(const UnitLink& link, ValueList& list, BadLinePolicy policy);

}  // namespace qbxflash
