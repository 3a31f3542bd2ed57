#pragma once
// The start-up conversation: flush, reset, program mode.
#include "link/unit_link.h"

// Ready: the unit's closing message has been read. FlushFailed: the failure
// is reported and nothing was sent. Quit: the operator chose Q after an
// unexpected reset answer. Ending the program is the caller's part.
enum class PrepareOutcome { Ready, FlushFailed, Quit };

// The handshake's pauses in ticks: before the flush, after the reset
// command and after the program-mode command.
constexpr int kFlushPauseTicks = 20;
constexpr int kResetPauseTicks = 8;
constexpr int kModePauseTicks = 2;

PrepareOutcome PrepareUnit(const UnitLink& link);
