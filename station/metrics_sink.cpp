/*
 * Counts each begun unit's result into sink.pending and tries at once to add that to the file.
 * After a failed try pending stays, so the next result carries both units. Nothing here locks: the
 * outlet must tell one event at a time.
 */
#include "station/metrics_sink.h"

#include "base/diagnostics.h"
#include "station/plant_fields.h"

namespace qbxflash {

namespace {

void Tell(void* context, const StationEvent& event) {
  MetricsSink& sink = *static_cast<MetricsSink*>(context);
  if (event.kind != EventKind::Result || !event.begun) return;
  CountUnit(sink.pending, sink.station, PortLevel(event.device), Ok(event), event.counts.programmed,
            event.counts.retries, event.seconds);
  std::string warning;
  std::string why;
  const bool added = AddToMetricsFile(sink.path, sink.pending, &warning, &why);
  if (!warning.empty() && !sink.toldWarning) {
    sink.toldWarning = true;
    Diagnose("warning: " + sink.path + ": " + warning);
  }
  if (added) {
    // Emptied only once added, or these units would count twice.
    sink.pending = UnitMetrics{};
  } else if (!sink.toldFailure) {
    // Kept for the next unit's try.
    sink.toldFailure = true;
    Diagnose(sink.path + ": the metrics are not written: " + why);
  }
}

}  // namespace

EventSink MetricsFileSink(MetricsSink& sink) { return EventSink{&sink, Tell}; }

}  // namespace qbxflash
