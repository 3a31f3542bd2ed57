#pragma once
// The operator's keyboard: a non-blocking key poll, blocking waits and the
// two forms of line input.
#include <string>

#include "console/keys.h"

namespace qbxflash {

// Starts reading the operator's console from fd (standard input), with no
// key waiting.
void StartConsoleInput(int fd);

// One key if one waits, without waiting. Trapped keys never show here.
Key PollKey();
// Waits for a key without spinning; a step boundary between two polls.
Key WaitKey();

// Line input with echo and Backspace editing, up to 4096 characters: the
// rest of a longer answer is dropped, with a note on standard error. Trap keys struck while typing
// take effect after Enter. With moveToNextLine the cursor goes to the next
// line on Enter; otherwise it stays at the end of the typed text.
std::string ReadLine(bool moveToNextLine);

}  // namespace qbxflash
