/*
 * Sets up a command's console over traps that the caller holds, and on the stop disarms them
 * before withdrawing their address.
 */
#include "app/command_console.h"

#include <unistd.h>

#include <string>

#include "base/diagnostics.h"
#include "platform/raw_terminal.h"
#include "platform/signals.h"

namespace qbxflash {

bool StartCommandConsole(KeyTraps& traps) {
  const std::string failure = InstallSignalHandlers();
  if (!failure.empty()) {
    Diagnose("cannot set up signal handling: " + failure);
    return false;
  }
  UseKeyTraps(&traps);
  EnableTrap(traps, TrapKey::F1, true);
  EnterRawMode(STDIN_FILENO);
  return true;
}

void StopCommandConsole(KeyTraps& traps) {
  // F2 and F10 go off too, though the start arms only F1.
  EnableTrap(traps, TrapKey::F1, false);
  EnableTrap(traps, TrapKey::F2, false);
  EnableTrap(traps, TrapKey::F10, false);
  UseKeyTraps(nullptr);
}

}  // namespace qbxflash
