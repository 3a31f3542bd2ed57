#pragma once
// Programming and verifying one 256-byte block of the unit's FLASH.
#include "link/unit_link.h"
#include "srecord/block.h"

// Done: the command succeeded, or failed and the operator chose C. Quit: Q
// at the failure prompt. MalformedLine: a malformed line typed in the hex
// terminal. Ending the program is the caller's part.
enum class BlockOutcome { Done, Quit, MalformedLine };

BlockOutcome ProgramBlock(const BlockBuffer& block, const UnitLink& link);
BlockOutcome VerifyBlock(const BlockBuffer& block, const UnitLink& link);
// C, T (the hex terminal, then the prompt again) or Q.
BlockOutcome BlockFailurePrompt(const UnitLink& link);
