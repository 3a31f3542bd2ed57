#include "app/rack_command.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command_console.h"
#include "app/command_files.h"
#include "app/unit_commands.h"
#include "base/diagnostics.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "link/station_link.h"
#include "station/rack_lines.h"
#include "station/rack_screen.h"
#include "station/report_file.h"
#include "station/unit_command.h"
#include "wait/wait_stop.h"
#include "wait/waits.h"

namespace qbxflash {

namespace {

using SystemClock = std::chrono::system_clock;
using Clock = std::chrono::steady_clock;

// One unit of the rack and all that is its own. Its thread touches nothing
// of another unit's; the file's blocks are shared, read only.
struct RackUnit {
  RackSlot slot;
  std::string device;
  StationLink station;
  // Its thread's waits: its port and the rack's stop.
  Waits waits;
  UnitCommandView view;
  UnitCommandResult result;
  std::thread thread;
  bool opened = false;
  std::atomic<bool> ended{false};  // its thread has nothing left to do
  bool reaped = false;             // joined, its port closed, its end told
  SystemClock::time_point started;
  SystemClock::time_point finished;
  Clock::time_point startedSteady;
  double seconds = 0;
};

struct Rack {
  const StationCommandLine& line;
  StationFlow flow = FlowOf(line.command);
  UnitCommandSettings settings = SettingsOf(line.options);
  KeyTraps traps{};
  FirmwareImage image{};
  WaitStop stop{};
  RackScreen screen{};
  std::vector<std::unique_ptr<RackUnit>> units{};
  int endedFd = -1;  // readable when a unit's thread has ended
  size_t unreaped = 0;
  bool stopped = false;  // Ctrl-C, SIGTERM or F1
  Clock::time_point started = Clock::now();
  StationReport report{};
  std::string reason{};  // why the command failed before any unit was served
  CommandFiles files{};
  PlantFields plant = PlantFieldsOf(line.options);
};

Rack& RackOf(void* context) { return *static_cast<Rack*>(context); }

// The signals that end the program are the main thread's: its waits watch
// the signal pipe. A unit's thread is born with them blocked.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGCHLD}) {
    sigaddset(&set, signal);
  }
  return set;
}

void DriveUnit(Rack& rack, RackUnit& unit) {
  try {
    if (rack.flow == StationFlow::Verify) {
      VerifyUnit(unit.station, rack.image.layout, rack.settings, unit.view, unit.result);
    } else {
      WriteUnit(unit.station, rack.image.layout, rack.settings, unit.view, unit.result);
    }
  } catch (const RunAbandoned&) {
    unit.result.status = AbandonedExitStatus();
    unit.result.failure = "stopped";
  } catch (const std::exception& error) {
    // Out of memory, most likely: this unit fails, the others go on.
    unit.result.status = kExitFailed;
    unit.result.failure = std::string("the unit's command failed: ") + error.what();
  }
  // Bytes still queued for a unit whose command is over would only hold
  // up the close.
  if (unit.result.status != kExitDone) (void)SerialFlush(unit.station.port, kFlushBoth);
  unit.ended.store(true);
  const uint64_t one = 1;
  (void)!write(rack.endedFd, &one, sizeof one);
}

// The end of a unit, in the main thread: its port closed, its line on
// standard output, its part of the report.
void ReapUnit(Rack& rack, RackUnit& unit) {
  if (unit.thread.joinable()) unit.thread.join();
  std::string reason;
  if (unit.opened && CloseStationPort(unit.station, &reason) != 0) {
    if (unit.result.status == kExitDone) {
      unit.result.status = kExitPort;
      unit.result.failure = "closing " + PortAndDevice(unit.station.name, unit.device) + ": " + reason;
    }
  }
  if (unit.result.status != kExitDone && unit.result.failure.empty()) {
    unit.result.failure = "exit status " + std::to_string(unit.result.status);
  }
  unit.finished = SystemClock::now();
  unit.seconds = std::chrono::duration<double>(Clock::now() - unit.startedSteady).count();
  unit.reaped = true;
  --rack.unreaped;
  const bool ok = unit.result.status == kExitDone;
  EndRackUnit(rack.screen, unit.slot.index, unit.result.failure);
  const std::string& port = unit.station.name;
  const UnitCommandResult& result = unit.result;
  if (rack.line.options.json) {
    TellRackEvent(rack.screen, ResultEvent(result.counts, ok, result.status, unit.seconds,
                                           ok ? std::string() : result.failure, port));
  } else {
    TellRackLine(rack.screen, RackUnitResultText(rack.flow, port, result.counts, EndingOf(result.status),
                                                 unit.seconds, result.done));
  }
}

int EndedFd(void* context) { return RackOf(context).endedFd; }
short ReadableEvents(void*) { return POLLIN; }
void NothingQueued(void*) {}

void ReapEnded(void* context, short) {
  Rack& rack = RackOf(context);
  uint64_t count = 0;
  (void)!read(rack.endedFd, &count, sizeof count);
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    if (!unit->reaped && unit->ended.load()) ReapUnit(rack, *unit);
  }
}

std::unique_ptr<RackUnit> NewUnit(Rack& rack, size_t index) {
  auto unit = std::make_unique<RackUnit>();
  unit->slot = RackSlot{&rack.screen, index};
  unit->device = rack.line.options.ports[index].device;
  unit->station.name = rack.line.options.ports[index].name;
  WaitOnOwnThread(unit->waits, rack.stop);
  unit->station.waits = &unit->waits;
  unit->view = RackUnitView(unit->slot, rack.line.options.json);
  unit->result.counts.blocks = rack.image.layout.blocks.size();
  unit->result.counts.dryRun = rack.settings.dryRun;
  unit->started = SystemClock::now();
  unit->startedSteady = Clock::now();
  return unit;
}

// A unit that ends before its thread is started.
void EndUnitEarly(RackUnit& unit, int status, const std::string& failure) {
  unit.result.status = status;
  unit.result.failure = failure;
  unit.ended.store(true);
}

// Every port is opened here, before any unit's thread runs: the table of
// ports to give back at a fatal signal is filled by one thread.
void OpenPorts(Rack& rack) {
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    std::string reason;
    if (OpenStationPort(unit->station, unit->device, rack.line.options.baud, &reason) == 0) {
      unit->opened = true;
      continue;
    }
    EndUnitEarly(*unit, kExitPort,
                 PortNotOpened(rack.line.options, unit->station.name, unit->device, reason));
  }
}

void StartThreads(Rack& rack) {
  const sigset_t blocked = EndingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    if (unit->ended.load()) continue;
    RackUnit& one = *unit;
    try {
      one.thread = std::thread([&rack, &one] { DriveUnit(rack, one); });
    } catch (const std::system_error& error) {
      EndUnitEarly(one, kExitPort, one.station.name + ": no thread for the unit: " + error.what());
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Until every unit has ended; Ctrl-C, SIGTERM or F1 stops them all.
void AwaitUnits(Rack& rack) {
  try {
    ReapEnded(&rack, 0);  // the ports that did not open
    while (rack.unreaped > 0) {
      ServiceTraps();
      WaitForActivity(DrawRackIfDue(rack.screen, Clock::now()));
    }
  } catch (const RunAbandoned&) {
    rack.stopped = true;
    RequestWaitStop(rack.stop);
    for (const std::unique_ptr<RackUnit>& unit : rack.units) {
      if (!unit->reaped) ReapUnit(rack, *unit);
    }
  }
}

void TellStart(Rack& rack) {
  const StationOptions& options = rack.line.options;
  if (options.json) {
    for (const UnitPort& port : options.ports) {
      TellRackEvent(rack.screen, StartEvent(rack.flow, rack.line.file, port.name, options.baud));
    }
    return;
  }
  TellRackLine(rack.screen,
               StartText(rack.flow, rack.line.file, std::to_string(options.ports.size()) + " units",
                         options.baud, rack.image.layout.blocks.size()));
}

std::vector<std::string> FailedPorts(const Rack& rack) {
  std::vector<std::string> failed;
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    if (unit->result.status != kExitDone) failed.push_back(unit->station.name);
  }
  return failed;
}

int StatusOf(const Rack& rack, const std::vector<std::string>& failed) {
  if (rack.stopped) return AbandonedExitStatus();
  return failed.empty() ? kExitDone : kExitFailed;
}

StationUnitReport UnitReport(const RackUnit& unit) {
  StationUnitReport report;
  report.port = unit.station.name;
  report.started = unit.started;
  report.finished = unit.finished;
  report.counts = unit.result.counts;
  report.seconds = unit.seconds;
  report.ok = unit.result.status == kExitDone;
  report.status = unit.result.status;
  report.reason = unit.result.failure;
  report.written.assign(unit.result.written.begin(), unit.result.written.end());
  report.wouldWrite.assign(unit.result.wouldWrite.begin(), unit.result.wouldWrite.end());
  return report;
}

void AddUp(StationCounts& total, const StationCounts& unit) {
  total.programmed += unit.programmed;
  total.skipped += unit.skipped;
  total.retries += unit.retries;
  total.failed += unit.failed;
  total.different += unit.different;
  total.wouldProgram += unit.wouldProgram;
}

// A command that served its units ends with the units' own failures, as
// standard error names them.
std::string ReasonOf(const Rack& rack, int status) {
  if (status == kExitDone || !rack.reason.empty()) return status == kExitDone ? std::string() : rack.reason;
  std::string reason;
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    if (unit->result.status == kExitDone) continue;
    if (!reason.empty()) reason += "; ";
    reason += unit->station.name + ": " + unit->result.failure;
  }
  return reason;
}

void WriteReport(Rack& rack, int status, double seconds) {
  StationReport& report = rack.report;
  report.finished = SystemClock::now();
  report.counts.blocks = rack.image.layout.blocks.size();
  report.counts.dryRun = rack.settings.dryRun;
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    AddUp(report.counts, unit->result.counts);
    report.units.push_back(UnitReport(*unit));
  }
  report.seconds = seconds;
  report.ok = status == kExitDone;
  report.status = status;
  report.reason = ReasonOf(rack, status);
  WriteReportFile(rack.files.report, report);
}

void TellEnd(Rack& rack, int status, const std::vector<std::string>& failed, bool served) {
  LeaveRack(rack.screen);
  // The units' lines cut a reason to the terminal's width, and --quiet shows none.
  if (served && !rack.screen.endLines) {
    for (const std::unique_ptr<RackUnit>& unit : rack.units) {
      if (unit->result.status != kExitDone) Diagnose(unit->station.name + ": " + unit->result.failure);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - rack.started).count();
  const size_t units = rack.units.size();
  // A command that served no unit (its file refused, say) has no plain
  // total: its error on standard error says it all.
  if (rack.line.options.json) {
    TellRackEvent(rack.screen, RackResultEvent(units, failed, status, seconds, ReasonOf(rack, status)));
  } else if (served) {
    TellRackLine(rack.screen, RackTotalText(units, failed, seconds));
  }
  if (!rack.line.options.report.empty()) WriteReport(rack, status, seconds);
}

void AddUnits(Rack& rack) {
  for (size_t i = 0; i < rack.line.options.ports.size(); ++i) rack.units.push_back(NewUnit(rack, i));
  rack.unreaped = rack.units.size();
}

bool WatchUnits(Rack& rack) {
  if (!OpenWaitStop(rack.stop)) return false;
  rack.endedFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return rack.endedFd >= 0 && WatchInWaits(WaitSource{&rack, EndedFd, ReadableEvents, NothingQueued,
                                                      ReapEnded, nullptr, nullptr, false});
}

// Every unit's command, from the open of its port to its end.
void DriveRack(Rack& rack) {
  TellStart(rack);
  OpenPorts(rack);
  StartThreads(rack);
  AwaitUnits(rack);
}

// A command that ends before any unit is served: each unit ends with it.
void EndEveryUnit(Rack& rack, int status, const std::string& failure) {
  for (const std::unique_ptr<RackUnit>& unit : rack.units) {
    EndUnitEarly(*unit, status, failure);
    unit->reaped = true;
  }
}

}  // namespace

int RunRackCommand(const StationCommandLine& line) {
  Rack rack{line};
  rack.report = StartedReport(rack.flow, line.file, "", line.options.baud);
  rack.report.plant = &rack.plant;
  rack.screen.plant = &rack.plant;
  int status = StartUnitConsole(rack.traps, &rack.reason) ? kExitDone : kExitPort;
  if (status == kExitDone) {
    status = PrepareCommandFiles(line, &rack.files);
    if (status != kExitDone) rack.reason = LastDiagnosis();
  }
  if (status == kExitDone) status = LoadUnitImage(line.file, line.options.maxSize, &rack.image, &rack.reason);
  rack.report.fileSha256 = rack.image.sha256;
  std::vector<std::string> names;
  for (const UnitPort& port : line.options.ports) names.push_back(port.name);
  StartRackScreen(rack.screen, names, rack.image.layout.blocks.size(), line.options.quiet);
  AddUnits(rack);
  if (status == kExitDone && !WatchUnits(rack)) {
    rack.reason = "cannot watch the units: " + std::string(std::strerror(errno));
    Diagnose(rack.reason);
    status = kExitPort;
  }
  const bool served = status == kExitDone;
  if (served) {
    DriveRack(rack);
  } else {
    EndEveryUnit(rack, status,
                 status == kExitUsage  ? line.file + " is not sent"
                 : status == kExitPort ? "no units can be watched"
                                       : "stopped");
  }
  const std::vector<std::string> failed = FailedPorts(rack);
  if (status == kExitDone) status = StatusOf(rack, failed);
  TellEnd(rack, status, failed, served);
  StopWatchingInWaits(&rack);
  if (rack.endedFd >= 0) close(rack.endedFd);
  CloseWaitStop(rack.stop);
  StopCommandConsole(rack.traps);
  return status;
}

}  // namespace qbxflash
