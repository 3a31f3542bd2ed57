#pragma once
// The programming run as the operator sees it: the firmware file's data
// records, block by block, programmed and verified on the unit, and what
// the run's reading says written on the console.
#include "dialogue/block_dialogue.h"
#include "formats/block_assembly.h"
#include "formats/grid_reader.h"
#include "image/file_source.h"

namespace qbxflash {

// How the program is to end: Terminate after the last record, Abort after a
// misaligned stretch (its messages already written) or the operator's Q,
// PastEnd when the file ends inside a record (the block in hand is not
// sent), ClosePortAndTerminate after a malformed line typed in the hex
// terminal.
enum class RunOutcome { Terminate, Abort, PastEnd, ClosePortAndTerminate };

// From the first record to the end of the data; says how the program is to end.
RunOutcome ProgrammingRun(const BlockDialogue& dialogue, FileSource& firmware);

// The run's reader: the firmware file, what it reports shown on the console.
GridReader FirmwareGridReader(FileSource& firmware);

// The ending for an assembly that ended so; stop is the outcome of the
// block command that stopped it.
RunOutcome RunOutcomeOf(AssemblyEnd end, BlockOutcome stop);

}  // namespace qbxflash
