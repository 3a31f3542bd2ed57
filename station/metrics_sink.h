#pragma once
// --metrics FILE as a sink of the command's events: each unit's end added
// to the station's counts in FILE, replaced whole at once, for a textfile
// collector. Other commands may add to the same file meanwhile: each adds
// only its own units, under the file's lock.
#include <string>

#include "station/station_event.h"
#include "station/unit_metrics.h"

namespace qbxflash {

struct MetricsSink {
  std::string path;
  std::string station;
  UnitMetrics pending;       // the units not yet in the file
  bool toldFailure = false;  // each kind of trouble is told once
  bool toldWarning = false;
};

// The sink over sink, which must outlive it.
EventSink MetricsFileSink(MetricsSink& sink);

}  // namespace qbxflash
