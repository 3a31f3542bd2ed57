#pragma once
// Key traps: F1, F2 and F10 are caught when struck and never reach a key
// poll or a typed line; they take effect at the next step boundary.

#include <array>

namespace qbxflash {

enum class TrapKey { F1, F2, F10 };
using TrapHandler = void (*)(void* context);

struct Trap {
  TrapHandler handler = nullptr;
  void* context = nullptr;
  bool enabled = false;
  bool fired = false;
};

// A run's traps and the ending it has been asked for. The run owns them;
// the console it reads its keys from is told of them (UseKeyTraps), since
// the keys are struck there and every step boundary is the console's.
struct KeyTraps {
  std::array<Trap, 3> traps{};  // by TrapKey
  bool abortRequested = false;
  bool servicing = false;  // a handler is running: handlers never nest
};

// The traps the console's keys and step boundaries go to from now on;
// nullptr gives it a set of its own with nothing armed.
void UseKeyTraps(KeyTraps* traps);
KeyTraps& ConsoleKeyTraps();

// The one way out of the lower layers: a fired F1 trap (an ending signal, a
// hung-up terminal and the end of a script's input fire it too) abandons the
// step in progress by this exception, which the program's entry catches once
// to run the aborted ending.
struct RunAbandoned {};

// F2 and F10 run their handlers, with the context bound with them; F1 has
// none, it throws RunAbandoned.
void BindTrap(KeyTraps& traps, TrapKey key, TrapHandler handler, void* context);
void EnableTrap(KeyTraps& traps, TrapKey key, bool enabled);

// A step boundary: takes in console input when a look is due (see
// LookAtConsoleIfDue), then acts on the traps that fired: F1 throws
// RunAbandoned, the others run their handlers. A handler runs to
// completion; handlers are never nested.
void ServiceTraps();

// Whether a trap has fired and its handler has not run yet. Its key has
// already been read, so a wait begun now would not wake for it.
bool TrapPending();

// An ending request that cannot wait for Enter (a signal, the terminal hung
// up, the end of the operator's input, the unit's port gone): F1 at the next
// step boundary, also during line input.
void RequestAbort();
bool AbortRequested();

}  // namespace qbxflash
