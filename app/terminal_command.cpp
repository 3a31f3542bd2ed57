#include "app/terminal_command.h"

#include <unistd.h>

#include <cstdio>

#include "app/command_console.h"
#include "app/standard_output.h"
#include "app/unit_commands.h"
#include "base/diagnostics.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/key_traps.h"
#include "link/logging_unit_link.h"
#include "link/serial_link.h"
#include "link/serial_unit_link.h"
#include "link/station_link.h"
#include "platform/raw_terminal.h"
#include "station/unit_command.h"
#include "terminal/hex_terminal.h"

namespace qbxflash {

namespace {

// Ctrl-]: telnet's way out, for a desktop terminal that keeps F10 itself.
constexpr int kLeaveKey = 0x1D;

// What the command holds from the command line to its exit status.
struct TerminalRun {
  KeyTraps traps;
  SerialLink serial;
  UnitLinkLog log;
  // Decides in Converse whether the link is wrapped, and at the end whether there is a log to
  // close.
  bool logging = false;
  // F10's trap is bound to this object's address, so the run must stay in place while the trap can
  // fire.
  HexTerminal terminal;
};

// The console is not marked a terminal, so a failed open does not clear
// the operator's screen.
bool StartConsole(TerminalRun& run) {
  if (!StartCommandConsole(run.traps)) return false;
  // Bound before it is enabled, and both before input starts, so the first key read finds F10
  // ready.
  BindTrap(run.traps, TrapKey::F10, StopTerminal, &run.terminal);
  EnableTrap(run.traps, TrapKey::F10, true);
  StartConsoleInput(STDIN_FILENO);
  return true;
}

// Called even when StartConsole failed. Output is flushed while the console is still set up, and
// the terminal is restored last.
void StopConsole(TerminalRun& run) {
  FlushConsoleOutput();
  StopCommandConsole(run.traps);
  RestoreTerminal();
}

int StatusOf(TerminalOutcome outcome) {
  switch (outcome) {
    case TerminalOutcome::Left: return kExitDone;
    case TerminalOutcome::LinkFailed: return kExitPort;
    case TerminalOutcome::MalformedLine: return kExitFailed;
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that checks
  // switches can point out an outcome added later.
  return kExitFailed;
}

int Converse(TerminalRun& run) {
  const UnitLink serial = SerialUnitLink(run.serial);
  // The log needs its inner link before the logging link over it is used.
  run.log.inner = serial;
  const UnitLink link = run.logging ? LoggingUnitLink(run.log) : serial;
  try {
    return StatusOf(RunHexTerminal(run.terminal, link));
  } catch (const RunAbandoned&) {
    // An abandoned run becomes a plain status here, so the callers still close the port, the
    // console and the log.
    return AbandonedExitStatus();
  }
}

// Once the port is open, so a port that does not open leaves the log as it
// was.
bool OpenLog(TerminalRun& run, const std::string& path) {
  if (path.empty()) return true;
  std::string reason;
  run.logging = OpenUnitLinkLog(run.log, path, &reason);
  if (!run.logging) Diagnose("--log " + path + ": " + reason);
  return run.logging;
}

int OpenAndConverse(TerminalRun& run, const StationOptions& options) {
  if (OpenPortDevice(run.serial, run.terminal.portName, options.ports.front().device, options.baud) != 0) {
    if (!options.portGiven) Diagnose(DefaultPortHint(options.ports.front().name));
    return kExitPort;
  }
  int status = OpenLog(run, options.log) ? Converse(run) : kExitUsage;
  EnableTrap(run.traps, TrapKey::F1, false);
  if (ClosePort(run.serial) != 0 && status == kExitDone) status = kExitPort;
  return status;
}

}  // namespace

std::string TerminalPortName(const std::string& port) {
  const int number = ComPortNumber(port);
  // Built from the number and not from the text given, so com2 comes out as "COM2:".
  return number == 0 ? port : "COM" + std::to_string(number) + ":";
}

int RunTerminalCommand(const StationCommandLine& line) {
  const StationOptions& options = line.options;
  TerminalRun run;
  run.terminal.portName = TerminalPortName(options.ports.front().name);
  run.terminal.baudText = std::to_string(options.baud);
  run.terminal.leaveKey = kLeaveKey;
  run.terminal.badLines = BadLinePolicy::Refuse;
  std::string reason;
  // Before the port: nothing goes to the unit unlogged.
  if (!options.log.empty() && !CheckUnitLinkLog(options.log, &reason)) {
    Diagnose("--log " + options.log + ": " + reason);
    return kExitUsage;
  }
  int status = StartConsole(run) ? OpenAndConverse(run, options) : kExitPort;
  StopConsole(run);
  if (run.logging && !CloseUnitLinkLog(run.log, &reason)) {
    Diagnose("--log " + reason);
    if (status == kExitDone) status = kExitUsage;
  }
  return status;
}

}  // namespace qbxflash
