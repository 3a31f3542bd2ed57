#pragma once
// The hex terminal: the unit's messages one per line, typed and downloaded
// hex lines sent to it.
#include "link/unit_link.h"

// The terminal's run flag: set on entry, cleared by StopTerminal, which the
// F10 trap runs for the whole program run.
extern bool keepRunning;
void StopTerminal();

// Left: F10, a read error or a refused byte of a typed line. MalformedLine:
// a malformed typed line, after which the program is to end.
enum class TerminalOutcome { Left, MalformedLine };

TerminalOutcome RunHexTerminal(const UnitLink& link);
// The header block, bound to F2 while the terminal runs; restarts framing.
void ShowTerminalHeader();
