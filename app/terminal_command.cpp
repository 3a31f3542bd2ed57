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
  bool logging = false;
  HexTerminal terminal;
};

// The console is not marked a terminal, so a failed open does not clear
// the operator's screen.
bool StartConsole(TerminalRun& run) {
  if (!StartCommandConsole(run.traps)) return false;
  BindTrap(run.traps, TrapKey::F10, StopTerminal, &run.terminal);
  EnableTrap(run.traps, TrapKey::F10, true);
  StartConsoleInput(STDIN_FILENO);
  return true;
}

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
  return kExitFailed;
}

int Converse(TerminalRun& run) {
  const UnitLink serial = SerialUnitLink(run.serial);
  run.log.inner = serial;
  const UnitLink link = run.logging ? LoggingUnitLink(run.log) : serial;
  try {
    return StatusOf(RunHexTerminal(run.terminal, link));
  } catch (const RunAbandoned&) {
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
  if (OpenPortDevice(run.serial, run.terminal.portName, options.device, options.baud) != 0) {
    if (!options.portGiven) Diagnose(DefaultPortHint(options.port));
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
  return number == 0 ? port : "COM" + std::to_string(number) + ":";
}

int RunTerminalCommand(const StationCommandLine& line) {
  if (line.showHelp) {
    std::fputs(TerminalHelpText(), stdout);
    return StandardOutputWritten() ? kExitDone : 1;
  }
  const StationOptions& options = line.options;
  TerminalRun run;
  run.terminal.portName = TerminalPortName(options.port);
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

const char* TerminalHelpText() {
  return "usage: qbxflash terminal [--port P] [--baud R] [--log FILE] [--com N=DEVICE]...\n"
         "\n"
         "The hex terminal on the unit's port, as the dialogue opens it after a\n"
         "failed block: the unit's bytes one message per line, typed hex lines sent.\n"
         "\n"
         "  --port P        COM1 to COM4 or a device path (default COM2); COMn is\n"
         "                  /dev/ttyS(n-1) unless --com maps it. The header names a\n"
         "                  COM port as the dialogue does (\"COM2:\"), a path as given.\n"
         "  --baud R        9600, 19200 (default), 38400, 57600 or 115200\n"
         "  --log FILE      every byte both ways, one line per burst, e.g.\n"
         "                    2026-12-24T06:31:02.123Z > F1 A5\n"
         "                  '>' to the unit, '<' from it, UTC to the millisecond;\n"
         "                  a burst ends when the other side sends, when the unit\n"
         "                  falls quiet, or after 256 bytes. FILE is appended to or\n"
         "                  created; it must be a regular file (not /dev/null).\n"
         "  --com N=DEVICE  the device behind COM port N (1 to 4)\n"
         "\n"
         "Keys: any character key opens the \"Send: \" line, the key itself not\n"
         "part of it: hex bytes such as f1 a5, Enter sends them; an empty line\n"
         "sends the last values again; a line with anything else is not sent and\n"
         "says why. F5 downloads a file of hex lines, F2 shows the header again,\n"
         "F10 or Ctrl-] leaves. Ctrl-C and F1 end the program as well.\n"
         "\n"
         "Exit status: 0 left by F10 or Ctrl-]; 2 a bad command line, or a log\n"
         "that cannot be opened or written; 3 the port could not be opened or\n"
         "failed (a read error, a refused byte); 129 the terminal hung up; 130\n"
         "for Ctrl-C or F1, 143 for SIGTERM.\n";
}

}  // namespace qbxflash
