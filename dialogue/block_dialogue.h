#pragma once
// Programming and verifying one block as the operator sees it: the progress
// line completed by its outcome, and after a failure the C/T/Q prompt.
#include "formats/block.h"
#include "link/unit_link.h"
#include "terminal/hex_terminal.h"

namespace qbxflash {

// Done: the command succeeded, or failed and the operator chose C. Quit: Q
// at the failure prompt. MalformedLine: a malformed line typed in the hex
// terminal. Ending the program is the caller's part.
enum class BlockOutcome { Done, Quit, MalformedLine };

// What the failure prompt's T opens: the terminal on the unit's link.
struct BlockDialogue {
  const UnitLink& link;
  HexTerminal& terminal;
};

// After a failure, the operator's choice: C, T (the hex terminal, then the
// prompt again) or Q.
BlockOutcome ProgramBlock(const BlockBuffer& block, const BlockDialogue& dialogue);
BlockOutcome VerifyBlock(const BlockBuffer& block, const BlockDialogue& dialogue);

}  // namespace qbxflash
