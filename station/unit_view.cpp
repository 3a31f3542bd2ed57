#include "station/unit_view.h"

#include <chrono>

#include "srecord/block.h"
#include "station/station_events.h"

namespace qbxflash {

namespace {

OneUnitScreen& Of(void* context) { return *static_cast<OneUnitScreen*>(context); }

// The progress line is cleared first and not redrawn here; the next progress call brings it back.
void TellLine(void* context, const std::string& line) {
  OneUnitScreen& screen = Of(context);
  ClearProgress(screen.progress);
  WriteLineWhole(screen.outFd, line);
}

void TellEvent(void* context, const std::string& object) {
  OneUnitScreen& screen = Of(context);
  TellLine(context, screen.plant != nullptr ? Stamped(object, *screen.plant) : object);
}

bool Working(UnitPhase phase) {
  return phase == UnitPhase::Writing || phase == UnitPhase::Verifying || phase == UnitPhase::Reading;
}

// The line is drawn from the first block done on; a retry leaves it
// cleared until its block is done.
void TellProgress(void* context, const UnitProgress& progress) {
  ProgressWriter& writer = Of(context).progress;
  if (progress.phase == UnitPhase::Done || progress.phase == UnitPhase::Failed) return ClearProgress(writer);
  // The first working call comes right after the handshake with no block done, and draws nothing.
  if (!writer.enabled || !Working(progress.phase) || progress.blocksDone == 0) return;
  RedrawProgress(writer,
                 ProgressText(progress.blocksDone, progress.blocksTotal, progress.blocksDone * kBlockSize,
                              progress.elapsedSeconds),
                 std::chrono::steady_clock::now());
}

}  // namespace

const char* PhaseName(UnitPhase phase) {
  switch (phase) {
    case UnitPhase::Handshake: return "handshake";
    case UnitPhase::Writing: return "writing";
    case UnitPhase::Verifying: return "verifying";
    case UnitPhase::Reading: return "reading";
    case UnitPhase::Retry: return "retry";
    case UnitPhase::Done: return "done";
    case UnitPhase::Failed: return "failed";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

UnitCommandView OneUnitView(OneUnitScreen& screen, bool json) {
  UnitCommandView view;
  view.json = json;
  view.context = &screen;
  view.tellLine = TellLine;
  view.tellEvent = TellEvent;
  view.tellProgress = TellProgress;
  return view;
}

}  // namespace qbxflash
