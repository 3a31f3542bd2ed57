#pragma once
// The programming run: the firmware file's data records, block by block,
// programmed and verified by the unit. Says how the program is to end.
#include "image/block_assembly.h"

RunOutcome ProgrammingRun();
