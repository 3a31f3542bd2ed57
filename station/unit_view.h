#pragma once
// Where one unit's command is told: its lines for standard output and its
// progress. A unit alone writes its lines itself and draws the progress
// line of progress_line; a unit of a rack hands both to the rack's display,
// which draws every unit's line and writes lines from many threads whole.
#include <cstdint>
#include <string>

#include "station/plant_fields.h"
#include "station/progress_line.h"

namespace qbxflash {

// What a unit is doing.
enum class UnitPhase { Handshake, Writing, Verifying, Reading, Retry, Done, Failed };

// "handshake", "writing", ...: as the rack's display names the phase.
const char* PhaseName(UnitPhase phase);

// A unit's command as it goes, told at each change of phase and after each
// block.
struct UnitProgress {
  UnitPhase phase = UnitPhase::Handshake;
  uint64_t blocksDone = 0;
  uint64_t blocksTotal = 0;
  double elapsedSeconds = 0;  // since the command began on this unit
};

struct UnitCommandView {
  bool json = false;
  std::string port;  // every event's "port" when several units run; "" for one
  void* context = nullptr;
  // A whole line for standard output, without its line end.
  void (*tellLine)(void* context, const std::string& line) = nullptr;
  // A JSON event, the plant's fields still to be added.
  void (*tellEvent)(void* context, const std::string& object) = nullptr;
  void (*tellProgress)(void* context, const UnitProgress& progress) = nullptr;
};

// A unit alone: its lines on outFd, its progress line drawn by progress.
struct OneUnitScreen {
  int outFd = 1;
  ProgressWriter progress;
  PlantFields* plant = nullptr;  // stamps each JSON event; nullptr: none
};

// The view over screen, which must outlive it.
UnitCommandView OneUnitView(OneUnitScreen& screen, bool json);

}  // namespace qbxflash
