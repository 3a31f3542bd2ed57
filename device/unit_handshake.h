#pragma once
// The start-up conversation: flush, reset, program mode.
#include "link/unit_link.h"

// Ready: the unit's closing message has been read. FlushFailed: the failure
// is reported and nothing was sent. Quit: the operator chose Q after an
// unexpected reset answer. Ending the program is the caller's part.
enum class PrepareOutcome { Ready, FlushFailed, Quit };

PrepareOutcome PrepareUnit(const UnitLink& link);
