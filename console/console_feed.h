#pragma once
// Inside the console: how the operator's input is taken in and handed to
// the key traps or the key queue.
#include "console/key_traps.h"
#include "console/keys.h"

namespace qbxflash {

// The descriptor the program's waits poll for keys; -1 when there is none.
int ConsoleInputFd();
// Reads what waits on the console without blocking and decodes it.
void TakeConsoleInput();
// Between waits the console is looked at (held output written, input taken
// in) about once a millisecond: a clock read decides, so a step boundary
// costs no system call. A wait's poll counts as a look.
void LookAtConsoleIfDue();
void NoteConsoleLooked();
// Whether a partial escape sequence waits for its next byte, and how long
// it may still wait before it counts as typed characters.
bool ConsoleKeyPending();
void ExpireConsoleKey();
constexpr int kEscapeWaitMilliseconds = 40;

// Offers a struck key to the traps; true when a trap took it.
bool OfferKeyToTraps(const Key& key);

}  // namespace qbxflash
