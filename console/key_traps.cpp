#include "console/key_traps.h"

#include <initializer_list>

#include "console/console_feed.h"
#include "platform/signals.h"

namespace {

struct Trap {
  TrapHandler handler = nullptr;
  void* context = nullptr;
  bool enabled = false;
  bool fired = false;
};

Trap traps[3];
bool abortRequested = false;
bool servicing = false;

Trap& TrapFor(TrapKey key) { return traps[static_cast<int>(key)]; }

bool TrapScanMatches(TrapKey key, const Key& struck) {
  switch (key) {
    case TrapKey::F1: return IsExtendedKey(struck, kScanF1);
    case TrapKey::F2: return IsExtendedKey(struck, kScanF2);
    case TrapKey::F10: return IsExtendedKey(struck, kScanF10);
  }
  return false;
}

void RunIfFired(TrapKey key) {
  Trap& trap = TrapFor(key);
  if (!trap.fired) return;
  trap.fired = false;
  if (trap.handler) trap.handler(trap.context);
}

}  // namespace

void BindTrap(TrapKey key, TrapHandler handler, void* context) {
  Trap& trap = TrapFor(key);
  trap.handler = handler;
  trap.context = context;
}

void EnableTrap(TrapKey key, bool enabled) {
  Trap& trap = TrapFor(key);
  trap.enabled = enabled;
  if (!enabled) trap.fired = false;
}

bool OfferKeyToTraps(const Key& key) {
  for (TrapKey candidate : {TrapKey::F1, TrapKey::F2, TrapKey::F10}) {
    Trap& trap = TrapFor(candidate);
    if (trap.enabled && TrapScanMatches(candidate, key)) {
      trap.fired = true;
      return true;
    }
  }
  return false;
}

void RequestAbort() {
  abortRequested = true;
  Trap& f1 = TrapFor(TrapKey::F1);
  if (f1.enabled) f1.fired = true;
}

bool AbortRequested() { return abortRequested; }

void ServiceTraps() {
  if (servicing) return;
  LookAtConsoleIfDue();
  // A signal that interrupted a blocking call is acted on here, not only
  // when the program next waits.
  if (EndingSignalArrived()) RequestAbort();
  Trap& f1 = TrapFor(TrapKey::F1);
  if (f1.fired) {
    f1.fired = false;
    throw RunAbandoned{};
  }
  servicing = true;
  RunIfFired(TrapKey::F10);
  RunIfFired(TrapKey::F2);
  servicing = false;
}

bool TrapPending() {
  for (const Trap& trap : traps) {
    if (trap.fired) return true;
  }
  return false;
}
