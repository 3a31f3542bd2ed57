#include "station/rack_screen.h"

#include <unistd.h>

#include "base/write_all.h"
#include "station/progress_line.h"
#include "station/rack_lines.h"
#include "station/station_events.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

RackSlot& SlotOf(void* context) { return *static_cast<RackSlot*>(context); }

// Back to the first of the lines shown: \r, then up.
std::string BackOverShown(const RackScreen& screen) {
  if (screen.shownLines == 0) return {};
  return "\r\x1b[" + std::to_string(screen.shownLines) + "A";
}

void DrawLocked(RackScreen& screen, Clock::time_point now) {
  const size_t columns = TerminalColumns(screen.errFd);
  std::string text = BackOverShown(screen);
  for (const RackScreenUnit& unit : screen.units) {
    text += CutToColumns(RackUnitLine(unit.port, screen.portWidth, unit.progress, unit.failure), columns) +
            "\x1b[K\n";
  }
  screen.shownLines = WriteAll(screen.errFd, text) ? screen.units.size() : 0;
  screen.lastDrawn = now;
}

void TellLine(void* context, const std::string& line) { TellRackLine(*SlotOf(context).screen, line); }
void TellEvent(void* context, const std::string& object) { TellRackEvent(*SlotOf(context).screen, object); }

// Done and failed are the end's to tell, with the reason.
void TellProgress(void* context, const UnitProgress& progress) {
  if (progress.phase == UnitPhase::Done || progress.phase == UnitPhase::Failed) return;
  RackSlot& slot = SlotOf(context);
  const std::lock_guard<std::mutex> hold(slot.screen->lock);
  slot.screen->units[slot.index].progress = progress;
}

}  // namespace

void StartRackScreen(RackScreen& screen, const std::vector<std::string>& ports, uint64_t blocks, bool quiet) {
  const bool terminal = isatty(screen.errFd) == 1;
  screen.drawing = terminal && !quiet;
  screen.endLines = !terminal && !quiet;
  screen.outIsTerminal = isatty(screen.outFd) == 1;
  screen.units.clear();
  for (const std::string& port : ports) {
    RackScreenUnit unit;
    unit.port = port;
    unit.progress.blocksTotal = blocks;
    screen.units.push_back(unit);
    if (port.size() > screen.portWidth) screen.portWidth = port.size();
  }
}

UnitCommandView RackUnitView(RackSlot& slot, bool json) {
  UnitCommandView view;
  view.json = json;
  view.port = slot.screen->units[slot.index].port;
  view.context = &slot;
  view.tellLine = TellLine;
  view.tellEvent = TellEvent;
  view.tellProgress = TellProgress;
  return view;
}

namespace {

void TellLocked(RackScreen& screen, const std::string& line) {
  if (screen.shownLines != 0 && screen.outIsTerminal) {
    // Redrawn below the line at the next redraw.
    WriteAll(screen.errFd, BackOverShown(screen) + "\x1b[J");
    screen.shownLines = 0;
  }
  WriteLineWhole(screen.outFd, line);
}

}  // namespace

void TellRackLine(RackScreen& screen, const std::string& line) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  TellLocked(screen, line);
}

void TellRackEvent(RackScreen& screen, const std::string& object) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  TellLocked(screen, screen.plant != nullptr ? Stamped(object, *screen.plant) : object);
}

void EndRackUnit(RackScreen& screen, size_t index, const std::string& failure) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  RackScreenUnit& unit = screen.units[index];
  unit.progress.phase = failure.empty() ? UnitPhase::Done : UnitPhase::Failed;
  unit.failure = failure;
  if (screen.endLines) WriteLineWhole(screen.errFd, RackEndLine(unit.port, unit.progress, failure));
}

int DrawRackIfDue(RackScreen& screen, Clock::time_point now) {
  if (!screen.drawing) return -1;
  const std::lock_guard<std::mutex> hold(screen.lock);
  const Clock::time_point due = screen.lastDrawn + kRedrawInterval;
  if (screen.shownLines == 0 || now >= due) {
    DrawLocked(screen, now);
    return static_cast<int>(kRedrawInterval.count());
  }
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void LeaveRack(RackScreen& screen) {
  if (!screen.drawing) return;
  const std::lock_guard<std::mutex> hold(screen.lock);
  DrawLocked(screen, Clock::now());
  screen.shownLines = 0;
  screen.drawing = false;
}

}  // namespace qbxflash
