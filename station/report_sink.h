#pragma once
// --report as a sink of the command's events: each unit's end kept, and at
// the command's end the report written to its place, whole.
#include "station/plant_fields.h"
#include "station/report_file.h"
#include "station/station_event.h"

namespace qbxflash {

struct ReportSink {
  StationReport report;  // begun by the command: its command, file, port and rate
  const ReportPlace* place = nullptr;
  PlantFields* plant = nullptr;  // the report's own id is the run's next
};

// The sink over sink, which must outlive it.
EventSink ReportFileSink(ReportSink& sink);

}  // namespace qbxflash
