#pragma once
// Key traps: F1, F2 and F10 are caught when struck and never reach a key
// poll or a typed line; they take effect at the next step boundary.

enum class TrapKey { F1, F2, F10 };
using TrapHandler = void (*)(void* context);

// The one way out of the lower layers: a fired F1 trap (an ending signal, a
// hung-up terminal and the end of a script's input fire it too) abandons the
// step in progress by this exception, which the program's entry catches once
// to run the aborted ending.
struct RunAbandoned {};

// F2 and F10 run their handlers, with the context bound with them; F1 has
// none, it throws RunAbandoned.
void BindTrap(TrapKey key, TrapHandler handler, void* context);
void EnableTrap(TrapKey key, bool enabled);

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
