/*
 * Turns a station event into the event and the result an API caller sees, by copying fields and
 * putting names in place of enum values. PublicEventOf fills its result through PublicResultOf,
 * which the command calls also use for the value they return, so both are filled by the same
 * rules. Nothing is kept between calls.
 */
#include "api/public_event.h"

#include "station/station_events.h"
#include "station/unit_progress.h"

namespace qbxflash {

namespace {

// The JSON line's "event"; progress, which has no line, by its own name.
const char* KindName(EventKind kind) { return kind == EventKind::Progress ? "progress" : EventName(kind); }

}  // namespace

Result PublicResultOf(const StationEvent& event) {
  Result result;
  result.ok = Ok(event);
  result.status = event.status;
  result.blocks = event.counts.blocks;
  result.programmed = event.counts.programmed;
  result.skipped = event.counts.skipped;
  result.retries = event.counts.retries;
  result.failed = event.counts.failed;
  result.different = event.counts.different;
  result.seconds = event.seconds;
  result.reason = event.reason;
  return result;
}

Event PublicEventOf(const StationEvent& event, const PlantFields& plant) {
  Event out;
  out.kind = KindName(event.kind);
  out.json = EventJson(event, plant);
  out.port = event.port;
  out.sequence = event.sequence;
  out.command = FlowName(event.flow);
  out.file = event.file;
  out.baud = event.baud;
  out.alreadyInProgramMode = event.alreadyInProgramMode;
  out.address = event.address;
  // For other kinds the text stays empty instead of naming whatever action the field happens to
  // hold.
  out.action = event.kind == EventKind::Block ? ActionName(event.action) : "";
  out.attempts = event.attempts;
  out.why = event.why;
  out.phase = event.kind == EventKind::Progress ? PhaseName(event.progress.phase) : "";
  out.blocksDone = event.progress.blocksDone;
  out.blocksTotal = event.progress.blocksTotal;
  out.result = PublicResultOf(event);
  // A start event carries its block total in event.blocks, not in the counts PublicResultOf
  // copied, so the total is put in afterwards.
  if (event.kind == EventKind::Start) out.result.blocks = event.blocks;
  return out;
}

}  // namespace qbxflash
