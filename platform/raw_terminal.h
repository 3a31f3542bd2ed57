#pragma once

namespace qbxflash {

// The operator's terminal in raw mode, and its own settings given back on
// every way out of the program.

// Puts the terminal on fd into raw mode (no echo, no line editing, Ctrl-C
// still a signal). False when fd is not a terminal.
bool EnterRawMode(int fd);
// Gives the terminal its own settings back; safe to call more than once and
// from a signal handler.
void RestoreTerminal();
// For a stop and the continue after it, from their signal handlers: the
// terminal's own settings while the program is stopped (SIGTSTP), raw mode
// again when it continues in the foreground (SIGCONT). Nothing is redrawn.
void SuspendTerminal();
void ResumeTerminal();
// Output the program still holds, written by RestoreTerminal first, so a
// process that dies of a signal still shows it. flush must be
// async-signal-safe.
void SetFlushBeforeRestore(void (*flush)());

}  // namespace qbxflash
