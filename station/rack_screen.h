#pragma once
// What write and verify on several units at once show while they run. On
// a terminal, standard error holds one line per unit, redrawn in place a
// few times a second; elsewhere each unit gets one line there when it ends.
// Standard output's lines come from the units' own threads and are written
// whole, one at a time, so no two mix inside a line. Everything here is
// guarded by the screen's lock: the units' threads tell, the main thread
// draws.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "station/line_out.h"
#include "station/station_event.h"
#include "station/unit_progress.h"

namespace qbxflash {

struct RackScreenUnit {
  std::string port;
  UnitProgress progress;
  std::string failure;  // once it has failed
};

struct RackScreen {
  RackScreen() = default;
  RackScreen(const RackScreen&) = delete;
  RackScreen& operator=(const RackScreen&) = delete;

  std::mutex lock;
  int outFd = 1;
  int errFd = 2;
  bool drawing = false;        // standard error is a terminal, and not --quiet
  bool endLines = false;       // standard error is no terminal, and not --quiet
  bool outIsTerminal = false;  // standard output's lines would land among the units' lines
  size_t shownLines = 0;       // the units' lines on the terminal now
  size_t portWidth = 0;
  std::vector<RackScreenUnit> units;
  std::chrono::steady_clock::time_point lastDrawn;
  // A station's: a header line above the slots with its units so far.
  bool stationHeader = false;
  bool ending = false;  // no new unit: the units at work finish
  uint64_t unitsDone = 0;
  uint64_t unitsFailed = 0;
  std::chrono::steady_clock::time_point started;
};

void StartRackScreen(RackScreen& screen, const std::vector<std::string>& ports, uint64_t blocks, bool quiet);
// A station's screen: its header line from now on.
void ShowStationHeader(RackScreen& screen);
// The station takes no new unit: the header says so.
void ShowStationEnding(RackScreen& screen);

// The rack's display as a sink of the command's events: each unit's
// progress and end on its line, and at the total the units' lines left on
// the terminal and the failures in words (where no terminal showed them).
EventSink RackDisplaySink(RackScreen& screen);
// Standard output's lines through the screen.
LineOut RackLines(RackScreen& screen);

// A line for standard output, whole, from any thread.
void TellRackLine(RackScreen& screen, const std::string& line);

// The unit at index has ended, failed with failure or done ("").
void EndRackUnit(RackScreen& screen, size_t index, const std::string& failure);

// Redraws the units' lines when a redraw is due; the milliseconds until
// the next is due, -1 when nothing is drawn.
int DrawRackIfDue(RackScreen& screen, std::chrono::steady_clock::time_point now);
// The units' lines as they are now, left on the terminal for good: what
// comes after goes below them.
void LeaveRack(RackScreen& screen);

}  // namespace qbxflash
