#pragma once
// Signals. Those that ask the program to end (Ctrl-C, SIGTERM, the terminal
// hung up, and every other signal whose default would kill it unasked:
// SIGUSR1, SIGALRM, ...) arrive as a byte on a pipe, so the program's poll
// wakes for them and the program takes its aborted ending. They interrupt
// blocking calls (no SA_RESTART). A fault or SIGQUIT ends the program at
// once as its default would (a core dump where it makes one), after the
// operator's terminal and every open serial port have been given back. A
// stop asked for (SIGTSTP) gives the terminal back until the program is
// continued, and raw mode is taken again then. A signal that was ignored
// when the program started stays ignored.
#include <string>

namespace qbxflash {

// An empty string once every handler is in place; otherwise what failed.
std::string InstallSignalHandlers();
int SignalPipeFd();  // -1 before InstallSignalHandlers
// Empties the pipe; true when an ending signal arrived since the last call.
bool TakeSignals();
// Whether an ending signal has arrived at all; it stays so.
bool EndingSignalArrived();
// The last ending signal that arrived (SIGINT, SIGTERM, ...), 0 while none
// has: a command that ends on it says which by its exit status.
int EndingSignalNumber();
// How many ending signals have arrived: a station that ends gently at the
// first one abandons its units at the next.
int EndingSignalCount();
// The operator's terminal hung up, told by its input rather than by
// SIGHUP (which only the terminal of the program's own session sends):
// recorded as SIGHUP, so the program ends as that signal would have ended
// it. An ending signal that came first stays the one recorded.
void NoteTerminalHangUp();

}  // namespace qbxflash
