#pragma once
// The operator's console: line-oriented text written at the cursor. Every
// write, a partial line too, is visible at once.
// A line end is a step boundary, as every wait for a key is: a pending F1
// may end the run there (RunAbandoned, console/key_traps.h).
#include <string_view>

void Print(std::string_view text);           // text, the line left open
void PrintLine(std::string_view text = {});  // text and a line end; then a step boundary
void EndLine();                              // a line end; then a step boundary
void ClearScreen();                          // ANSI clear on a terminal, nothing otherwise

// Where console text goes; tests capture it here. nullptr restores standard output.
using ConsoleWriter = void (*)(std::string_view text);
void UseConsoleWriter(ConsoleWriter writer);
// Whether the console is a terminal (clear screen, echo) or a script.
void SetConsoleIsTerminal(bool isTerminal);
