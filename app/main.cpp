// qbxflash: programs the FLASH of a QBX-305 interface unit from an S-record
// firmware file over a serial line, with the operator at the console.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/file_steps.h"
#include "app/port_listing.h"
#include "app/run_control.h"
#include "app/standard_output.h"
#include "app/station_command_line.h"
#include "app/station_commands.h"
#include "base/diagnostics.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "link/port_tables.h"
#include "platform/raw_terminal.h"
#include "platform/signals.h"
#include "platform/standard_descriptors.h"

namespace qbxflash {

namespace {

// Printed straight after UsageText, which is why it opens with "Or:". The adjacent literals join
// into one string, so each line needs its own \n. The exit statuses listed for the dialogue have
// to agree with what Main and the endings return.
const char kHelp[] =
    "Or: qbxflash write|verify|read|terminal|check|prepare|ports|publish|station ... (below)\n"
    "\n"
    "Programs the FLASH of a QBX-305 interface unit from an S-record file\n"
    "over a serial line. Without a command word it asks for the COM port, the\n"
    "baud rate and the firmware file, and tells the operator what to do.\n"
    "\n"
    "  --com N=DEVICE  use DEVICE for COM port N (1 to 4); repeatable.\n"
    "                  By default COMn is /dev/ttyS(n-1).\n"
    "  --check FILE    say whether the run would program exactly FILE's data,\n"
    "                  and where and why not; exit 0 if so, 1 if not (an\n"
    "                  Intel HEX FILE: what the command word write sends)\n"
    "  --prepare IN OUT\n"
    "                  write OUT so that the run programs exactly IN's data\n"
    "                  (CR LF, no header, whole 256-byte blocks in order);\n"
    "                  nothing is written when IN is not sound\n"
    "  --allow-overlap with --prepare: where records give a byte two values,\n"
    "                  keep the later one (refused without it)\n"
    "  --max-size SIZE with --prepare: refuse an OUT longer than SIZE bytes\n"
    "                  (K, M, G for KiB, MiB, GiB; default 64M)\n"
    "  --list-ports    list this machine's serial devices for --com and exit\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Keys: F1 aborts at any time (so do Ctrl-C and closing the terminal).\n"
    "\n"
    "The firmware file is the answer upper-cased with .S19 appended; when no\n"
    "file has exactly that name, the one whose name matches it ignoring case is\n"
    "taken. Files from objcopy or srec_cat usually need preparing first:\n"
    "  objcopy -O srec firmware.elf fw.srec\n"
    "  qbxflash --check fw.srec\n"
    "  qbxflash --prepare fw.srec MAIN305.S19\n"
    "\n"
    "Command words, for scripts and production lines: no questions asked, any\n"
    "S-record or Intel HEX file as it is (qbxflash WORD --help tells more):\n"
    "  write FILE      program and verify every block of FILE\n"
    "  verify FILE     compare the unit's blocks with FILE's\n"
    "  read ADDRESS LENGTH OUT\n"
    "                  read the unit's blocks into the S-record file OUT\n"
    "  terminal        the hex terminal on its own\n"
    "  check FILE, prepare IN OUT, ports\n"
    "                  the same as --check, --prepare, --list-ports; check\n"
    "                  also says what write sends of FILE\n"
    "  publish         send the events that wait for a plant's MQTT broker\n"
    "                  (write, verify and read --mqtt URL)\n"
    "  station FILE --port P1 [--port P2 ...]\n"
    "                  a line's station: each port a slot that writes FILE to\n"
    "                  every unit put in it, with serial numbers and a journal\n"
    "Each word's options: qbxflash WORD --help; -p, -b, -q and -h stand for\n"
    "--port, --baud, --quiet and --help.\n"
    "\n"
    "Exit status of the dialogue: 0 when it ends, programmed or aborted (the\n"
    "transcript tells which), 1 after a file error, 2 for a bad command line.\n"
    "Of the command words: 0 done; 1 a block failed, a wrong answer, or verify\n"
    "found differences; 2 a usage error or a file that cannot be read or is not\n"
    "sound; 3 the port could not be opened or failed; 4 the unit did not answer\n"
    "in time; 129 a hang-up; 130 Ctrl-C or F1; 143 SIGTERM.\n"
    "\n"
    "More in the manual: man qbxflash\n";

// The handlers come first: the terminal is only made raw once every way out
// can give it back.
bool StartConsole() {
  // An empty string means the handlers are in place; other text is the reason they are not, and
  // the terminal is then left as it was.
  const std::string failure = InstallSignalHandlers();
  if (!failure.empty()) {
    Diagnose("cannot set up signal handling: " + failure);
    return false;
  }
  // The order of the operands matters: raw mode is entered even when standard output goes to a
  // file or pipe, and isatty is asked only if that worked. The console counts as a terminal only
  // when both hold.
  SetConsoleIsTerminal(EnterRawMode(STDIN_FILENO) && isatty(STDOUT_FILENO));
  StartConsoleInput(STDIN_FILENO);
  return true;
}

}  // namespace

// Picks one job from the command line and returns its exit status; the dialogue is what remains
// when nothing else was asked for. If several options are set, the first test below that matches
// wins: help, version, the port list, check, then prepare.
int Main(int argc, char** argv) {
  // Comes before anything opens a file. The system hands out the lowest free descriptor, so with
  // descriptor 2 closed a newly opened file could take its place and receive the error messages.
  if (!MakeStandardDescriptorsValid()) return 1;
  // Only the first argument can be a command word: "write FILE" goes to RunStationCommand, while a
  // line that starts with an option goes to ParseCommandLine. The argc test matters because
  // argv[1] is null when there are no arguments.
  if (argc > 1 && StationCommandOf(argv[1]) != StationCommand::None) return RunStationCommand(argc, argv);
  const CommandLine line = ParseCommandLine(argc, argv);
  // Tested before the options, so a line that does not read ends with 2 even if it also asks for
  // help.
  if (!line.error.empty()) {
    Diagnose(line.error);
    std::fputs(UsageText(), stderr);
    return 2;
  }
  if (line.showHelp) {
    std::printf("%s\n%s", UsageText(), kHelp);
    // Text that could not be written, to a full disk for instance, turns the status into 1, so a
    // script does not take cut-off output for success.
    return StandardOutputWritten() ? 0 : 1;
  }
  if (line.showVersion) {
    std::printf("qbxflash %s\n", QBX_VERSION);
    return StandardOutputWritten() ? 0 : 1;
  }
  if (line.listPorts) return ListPortsCommand();
  // tellWrite keeps its default of false, so the line on what the command word write sends is left
  // out here.
  if (!line.checkFile.empty()) return RunCheckStep(line.checkFile);
  if (!line.prepareIn.empty()) {
    // A maxSize of 0 makes the step use kDefaultMaxPrepared, and the empty braces are a default
    // FormatRequest.
    return RunPrepareStep(line.prepareIn, line.prepareOut, {line.allowOverlap, line.maxSize, {}});
  }
  RunState run;
  // The traps are registered by address, since ServiceTraps takes no argument, and before the
  // console starts reading keys. run therefore has to stay in place for the whole dialogue.
  UseKeyTraps(&run.traps);
  if (!StartConsole()) return 1;
  // devices is indexed by the COM number itself, 1 to 4, not from zero. If comMappings holds a
  // number twice, the later device replaces the earlier one.
  for (const auto& [port, device] : line.comMappings) run.settings.comPorts.devices[port] = device;
  RunProgram(run);
}

}  // namespace qbxflash

int main(int argc, char** argv) { return qbxflash::Main(argc, argv); }
