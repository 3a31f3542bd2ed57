#pragma once
// The events as a script reads them: with --json one JSON object per line
// on standard output for each event, the plant's fields closing it.
#include "station/line_out.h"
#include "station/plant_fields.h"
#include "station/station_event.h"

namespace qbxflash {

struct JsonLines {
  LineOut out;
  const PlantFields* plant = nullptr;
};

// The sink over lines, which must outlive it.
EventSink JsonLinesSink(JsonLines& lines);

}  // namespace qbxflash
