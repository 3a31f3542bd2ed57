#pragma once
// The operator's console: line-oriented text written at the cursor. Text is
// held until the program waits, shows a prompt or ends, and then written in
// one piece, so the screen is the same whenever the operator can look.
// A line end is a step boundary, as every wait for a key is: a pending F1
// may end the run there (RunAbandoned, console/key_traps.h).
#include <string_view>

namespace qbxflash {

void Print(std::string_view text);           // text, the line left open
void PrintLine(std::string_view text = {});  // text and a line end; then a step boundary
void EndLine();                              // a line end; then a step boundary
void ClearScreen();                          // ANSI clear on a terminal that knows it (TERM not dumb)

// Writes what is held. Every wait and prompt does so first, and so does the
// end of the process, also an end by a signal; a diagnostic on standard
// error is to come after it.
void FlushConsoleOutput();

// Where console text goes; tests capture it here, unheld. nullptr restores
// standard output.
using ConsoleWriter = void (*)(std::string_view text);
void UseConsoleWriter(ConsoleWriter writer);
// Whether the console is a terminal (clear screen, echo) or a script.
void SetConsoleIsTerminal(bool isTerminal);

}  // namespace qbxflash
