/*
 * Redraws the progress line from Progress events and clears it for every other kind of event, then
 * prints the failure a Result may carry. It keeps no state but the ProgressWriter, which both
 * paths share.
 */
#include "station/one_unit_display.h"

#include <chrono>

#include "base/diagnostics.h"
#include "formats/block.h"

namespace qbxflash {

namespace {

bool Working(UnitPhase phase) {
  return phase == UnitPhase::Writing || phase == UnitPhase::Verifying || phase == UnitPhase::Reading;
}

// The line is drawn from the first block done on; a retry leaves it
// cleared until its block is done.
void TellProgress(ProgressWriter& writer, const UnitProgress& progress) {
  // Checked before the phase test below, which would return with the finished line still showing.
  if (progress.phase == UnitPhase::Done || progress.phase == UnitPhase::Failed) return ClearProgress(writer);
  if (!writer.enabled || !Working(progress.phase) || progress.blocksDone == 0) return;
  // Bytes are reckoned from whole blocks, so they move in steps of kBlockSize.
  RedrawProgress(writer,
                 ProgressText(progress.blocksDone, progress.blocksTotal, progress.blocksDone * kBlockSize,
                              progress.elapsedSeconds),
                 std::chrono::steady_clock::now());
}

void Tell(void* context, const StationEvent& event) {
  ProgressWriter& writer = static_cast<OneUnitDisplay*>(context)->progress;
  if (event.kind == EventKind::Progress) return TellProgress(writer, event.progress);
  // Cleared before Diagnose, so the failure text does not land on the progress line.
  ClearProgress(writer);
  if (event.kind == EventKind::Result && !event.failure.empty()) Diagnose(event.failure);
}

}  // namespace

EventSink OneUnitDisplaySink(OneUnitDisplay& display) { return EventSink{&display, Tell}; }

}  // namespace qbxflash
