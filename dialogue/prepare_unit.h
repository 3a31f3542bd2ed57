#pragma once
// The start-up conversation as the operator sees it: flush, reset and
// program mode, an unexpected reset answer put to the operator.
#include "link/unit_link.h"

namespace qbxflash {

// Ready: the unit's closing message has been read. FlushFailed: the failure
// is reported and nothing was sent. Quit: the operator chose Q after an
// unexpected reset answer, or the link gave up on a reply. Ending the
// program is the caller's part.
enum class PrepareOutcome { Ready, FlushFailed, Quit };

PrepareOutcome PrepareUnit(const UnitLink& link);

}  // namespace qbxflash
