/*
 * Latches struck trap keys as flags and acts on them later. OfferKeyToTraps and RequestAbort set
 * fired, and ServiceTraps, called at step boundaries, consumes it by throwing for F1 or running a
 * handler for the others. Both sides work on one current set, which UseKeyTraps swaps. A key is
 * latched only while its trap is enabled, so binding a handler alone arms nothing.
 */
#include "console/key_traps.h"

#include <initializer_list>

#include "console/console_feed.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

KeyTraps unarmed;
KeyTraps* consoleTraps = &unarmed;

Trap& TrapFor(KeyTraps& traps, TrapKey key) { return traps.traps[static_cast<size_t>(key)]; }

bool TrapScanMatches(TrapKey key, const Key& struck) {
  switch (key) {
    case TrapKey::F1: return IsExtendedKey(struck, kScanF1);
    case TrapKey::F2: return IsExtendedKey(struck, kScanF2);
    case TrapKey::F10: return IsExtendedKey(struck, kScanF10);
  }
  return false;
}

void RunIfFired(KeyTraps& traps, TrapKey key) {
  Trap& trap = TrapFor(traps, key);
  if (!trap.fired) return;
  // Cleared before the handler runs, so the same key struck while it runs stays latched for the
  // next step boundary.
  trap.fired = false;
  if (trap.handler) trap.handler(trap.context);
}

}  // namespace

void UseKeyTraps(KeyTraps* traps) { consoleTraps = traps ? traps : &unarmed; }

KeyTraps& ConsoleKeyTraps() { return *consoleTraps; }

void BindTrap(KeyTraps& traps, TrapKey key, TrapHandler handler, void* context) {
  Trap& trap = TrapFor(traps, key);
  trap.handler = handler;
  trap.context = context;
}

void EnableTrap(KeyTraps& traps, TrapKey key, bool enabled) {
  Trap& trap = TrapFor(traps, key);
  trap.enabled = enabled;
  // Drops a strike not yet serviced, so enabling the trap again does not act on an old one.
  if (!enabled) trap.fired = false;
}

bool OfferKeyToTraps(const Key& key) {
  for (TrapKey candidate : {TrapKey::F1, TrapKey::F2, TrapKey::F10}) {
    Trap& trap = TrapFor(*consoleTraps, candidate);
    if (trap.enabled && TrapScanMatches(candidate, key)) {
      trap.fired = true;
      return true;
    }
  }
  return false;
}

void RequestAbort() {
  // Recorded even when F1 is disabled and nothing will throw, so AbortRequested still tells of it.
  consoleTraps->abortRequested = true;
  Trap& f1 = TrapFor(*consoleTraps, TrapKey::F1);
  if (f1.enabled) f1.fired = true;
}

bool AbortRequested() { return consoleTraps->abortRequested; }

void ServiceTraps() {
  KeyTraps& traps = *consoleTraps;
  // A handler may reach a step boundary itself; that inner call returns here, and an F1 struck
  // meanwhile waits until the handler is done.
  if (traps.servicing) return;
  LookAtConsoleIfDue();
  // A signal that interrupted a blocking call is acted on here, not only
  // when the program next waits.
  if (EndingSignalArrived()) RequestAbort();
  Trap& f1 = TrapFor(traps, TrapKey::F1);
  if (f1.fired) {
    f1.fired = false;
    throw RunAbandoned{};
  }
  traps.servicing = true;
  RunIfFired(traps, TrapKey::F10);
  RunIfFired(traps, TrapKey::F2);
  traps.servicing = false;
}

bool TrapPending() {
  for (const Trap& trap : consoleTraps->traps) {
    if (trap.fired) return true;
  }
  return false;
}

}  // namespace qbxflash
