#pragma once
// The programming run: the firmware file's data records, block by block,
// programmed and verified on the unit.
#include "image/block_assembly.h"
#include "dialogue/block_dialogue.h"

// From the first record to the end of the data; says how the program is to end.
RunOutcome ProgrammingRun(const BlockDialogue& dialogue);
