#include "station/rack_screen.h"

#include <unistd.h>

#include "base/diagnostics.h"
#include "base/write_all.h"
#include "station/progress_line.h"
#include "station/rack_lines.h"
#include "station/station_events.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

RackScreen& ScreenOf(void* context) { return *static_cast<RackScreen*>(context); }

// Back to the first of the lines shown: \r, then up.
std::string BackOverShown(const RackScreen& screen) {
  // Terminals take a count of 0 as 1, so an empty screen must send no move at all.
  if (screen.shownLines == 0) return {};
  return "\r\x1b[" + std::to_string(screen.shownLines) + "A";
}

void DrawLocked(RackScreen& screen, Clock::time_point now) {
  const size_t columns = TerminalColumns(screen.errFd);
  std::string text = BackOverShown(screen);
  if (screen.stationHeader) {
    const double seconds = std::chrono::duration<double>(now - screen.started).count();
    text += CutToColumns(StationHeaderText(screen.unitsDone, screen.unitsFailed, seconds, screen.ending),
                         columns) +
            "\x1b[K\n";
  }
  for (const RackScreenUnit& unit : screen.units) {
    text += CutToColumns(RackUnitLine(unit.port, screen.portWidth, unit.progress, unit.failure), columns) +
            "\x1b[K\n";
  }
  screen.shownLines = WriteAll(screen.errFd, text) ? screen.units.size() + (screen.stationHeader ? 1 : 0) : 0;
  screen.lastDrawn = now;
}

// Done and failed are the end's to tell, with the reason.
void TellProgress(RackScreen& screen, const StationEvent& event) {
  if (event.progress.phase == UnitPhase::Done || event.progress.phase == UnitPhase::Failed) return;
  const std::lock_guard<std::mutex> hold(screen.lock);
  if (event.unit >= screen.units.size()) return;
  RackScreenUnit& unit = screen.units[event.unit];
  unit.progress = event.progress;
  if (event.progress.phase == UnitPhase::Waiting) unit.failure.clear();  // a station's next unit
}

void CountStationUnit(RackScreen& screen, bool ok) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  ++(ok ? screen.unitsDone : screen.unitsFailed);
}

void TellGone(RackScreen& screen, const StationEvent& event) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  if (event.unit < screen.units.size()) screen.units[event.unit].progress.phase = UnitPhase::Gone;
}

// The units' lines cut a reason to the terminal's width, and --quiet shows
// none: the failures are told in words once the lines are left.
void TellTotal(RackScreen& screen, const StationEvent& event) {
  const bool endLines = screen.endLines;
  LeaveRack(screen);
  if (!event.begun || endLines) return;
  for (const RackScreenUnit& unit : screen.units) {
    if (!unit.failure.empty()) Diagnose(unit.port + ": " + unit.failure);
  }
}

void TellDisplay(void* context, const StationEvent& event) {
  RackScreen& screen = ScreenOf(context);
  switch (event.kind) {
    case EventKind::Progress: return TellProgress(screen, event);
    case EventKind::Result:
      if (event.unit < screen.units.size()) EndRackUnit(screen, event.unit, Ok(event) ? "" : event.reason);
      if (event.station) CountStationUnit(screen, Ok(event));
      return;
    case EventKind::Total: return TellTotal(screen, event);
    case EventKind::Gone: return TellGone(screen, event);
    default: return;
  }
}

void WriteRackLine(void* context, const std::string& line) { TellRackLine(ScreenOf(context), line); }

}  // namespace

// Takes no lock, so it must be done before any unit's thread uses the screen.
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

void ShowStationHeader(RackScreen& screen) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  screen.stationHeader = true;
  screen.started = Clock::now();
}

void ShowStationEnding(RackScreen& screen) {
  const std::lock_guard<std::mutex> hold(screen.lock);
  screen.ending = true;
}

EventSink RackDisplaySink(RackScreen& screen) { return EventSink{&screen, TellDisplay}; }

LineOut RackLines(RackScreen& screen) { return LineOut{&screen, WriteRackLine}; }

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

// An empty failure means done, so a unit that failed must come with a reason. The block count and
// time stay as last told.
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
  // Rounded up: with 0.4 ms left it returns 1, where 0 would have the caller ask again before the
  // redraw is due.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void LeaveRack(RackScreen& screen) {
  if (!screen.drawing) return;
  const std::lock_guard<std::mutex> hold(screen.lock);
  DrawLocked(screen, Clock::now());
  // The lines are no longer counted as shown, so a later TellRackLine does not erase them.
  screen.shownLines = 0;
  screen.drawing = false;
}

}  // namespace qbxflash
