#pragma once
// What a unit alone shows on standard error while it runs: the progress
// line, cleared before any line of the command's, and the unit's failure
// in words once it has ended.
#include "station/progress_line.h"
#include "station/station_event.h"

namespace qbxflash {

struct OneUnitDisplay {
  ProgressWriter progress;
};

// The sink over display, which must outlive it. It comes before the sinks
// that write lines, so that the progress line is gone before they write.
EventSink OneUnitDisplaySink(OneUnitDisplay& display);

}  // namespace qbxflash
