#pragma once
// How far a unit's command has got: its phase and its blocks, for the
// progress line of a unit alone, the rack's display and a plant's
// dashboard.
#include <cstdint>

namespace qbxflash {

// What a unit is doing.
// Waiting and Gone are a station's slot's: no unit in it yet, or its unit
// has left.
enum class UnitPhase { Handshake, Writing, Verifying, Reading, Retry, Done, Failed, Waiting, Gone };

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

}  // namespace qbxflash
