#pragma once
// The events as a person reads them on standard output: a start line, the
// blocks worth a line of their own, and how each unit and the command
// ended.
#include "station/line_out.h"
#include "station/station_event.h"

namespace qbxflash {

struct PlainLines {
  LineOut out;
};

// The sink over lines, which must outlive it.
EventSink PlainLinesSink(PlainLines& lines);

}  // namespace qbxflash
