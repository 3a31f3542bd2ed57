// write, verify and read over one unit or several at once: a unit alone is
// a rack of one, served the same way; only its display differs.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/unit_job.h"
#include "app/command_console.h"
#include "app/command_files.h"
#include "app/command_sinks.h"
#include "app/file_steps.h"
#include "app/unit_commands.h"
#include "app/unit_threads.h"
#include "base/diagnostics.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "link/station_link.h"
#include "platform/signals.h"
#include "station/event_outlet.h"
#include "station/unit_command.h"
#include "wait/wait_stop.h"
#include "wait/waits.h"

namespace qbxflash {

namespace {

using SystemClock = std::chrono::system_clock;
using Clock = std::chrono::steady_clock;

// One unit and all that is its own. Its thread touches nothing of another
// unit's; the file's blocks are shared, read only.
struct RunUnit {
  std::string device;
  StationLink station;
  // Its thread's waits: its port and the command's stop.
  Waits waits;
  UnitJob job;
  std::thread thread;
  bool opened = false;
  std::atomic<bool> ended{false};  // its thread has nothing left to do
  bool reaped = false;             // joined, its port closed, its end told
  Clock::time_point startedSteady = Clock::now();
  double seconds = 0;
};

// The command and all it touches, from the command line to the exit status.
struct UnitRun {
  const StationCommandLine& line;
  StationFlow flow = FlowOf(line.command);
  UnitCommandSettings settings = SettingsOf(line.options);
  KeyTraps traps{};
  FirmwareImage image{};
  WaitStop stop{};
  EventOutlet outlet{};
  CommandSinks sinks{};
  CommandFiles files{};
  std::vector<std::unique_ptr<RunUnit>> units{};
  ThreadEnds ends{};  // a unit's thread has ended
  size_t unreaped = 0;
  bool stopped = false;  // Ctrl-C, SIGTERM or F1
  Clock::time_point started = Clock::now();
  std::string reason{};  // why the command failed before any unit was served
  std::string fileSha256{};
};

UnitRun& RunOf(void* context) { return *static_cast<UnitRun*>(context); }

bool Alone(const UnitRun& run) { return run.units.size() == 1; }

const std::string& FileOf(const UnitRun& run) {
  return run.flow == StationFlow::Read ? run.line.out : run.line.file;
}

uint64_t BlocksOf(const UnitRun& run) {
  return run.flow == StationFlow::Read ? BlocksCovering(run.line.address, run.line.length)
                                       : run.image.layout.blocks.size();
}

// A unit's thread: its command, from the open port to its last reply.
void DriveUnit(UnitRun& run, RunUnit& unit) {
  DriveJob(unit.station, unit.job);
  unit.ended.store(true);
  TellThreadEnded(run.ends);
}

void ClosePort(UnitRun& run, RunUnit& unit) {
  std::string reason;
  if (!unit.opened || CloseStationPort(unit.station, &reason) == 0) return;
  const std::string failure = "closing " + PortAndDevice(unit.station.name, unit.device) + ": " + reason;
  if (unit.job.result.status == kExitDone) {
    unit.job.result.status = kExitPort;
    unit.job.result.failure = failure;
  } else if (Alone(run)) {
    Diagnose(failure);  // besides the failure it had already
  }
}

// A read that did not finish leaves no OUT behind; OUT holds the bytes
// asked for, not all of the blocks read for them.
void KeepWhatWasRead(UnitRun& run, RunUnit& unit) {
  if (run.flow != StationFlow::Read || unit.job.result.status != kExitDone) return;
  const uint64_t from = run.line.address;
  const FirmwareFormat& format = OutputFormat(run.line.options.format.forced, run.line.out);
  if (WriteImageFile(unit.job.read, from, from + run.line.length, run.line.out, &run.fileSha256, format))
    return;
  unit.job.result.status = EndingSignalArrived() ? AbandonedExitStatus() : kExitUsage;
  unit.job.result.failure = LastDiagnosis();
  unit.job.failureTold = true;
}

StationEvent UnitResult(RunUnit& unit) { return JobResultEvent(unit.job, unit.seconds, true); }

// The end of a unit, in the main thread: its port closed, its end told
// (a unit alone's with the command's).
void ReapUnit(UnitRun& run, RunUnit& unit) {
  if (unit.thread.joinable()) unit.thread.join();
  ClosePort(run, unit);
  KeepWhatWasRead(run, unit);
  unit.seconds = std::chrono::duration<double>(Clock::now() - unit.startedSteady).count();
  unit.reaped = true;
  --run.unreaped;
  if (!Alone(run)) TellEvent(run.outlet, UnitResult(unit));
}

void ReapEnded(void* context) {
  UnitRun& run = RunOf(context);
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    if (!unit->reaped && unit->ended.load()) ReapUnit(run, *unit);
  }
}

std::unique_ptr<RunUnit> NewUnit(UnitRun& run, size_t index) {
  auto unit = std::make_unique<RunUnit>();
  const UnitPort& port = run.line.options.ports[index];
  unit->device = port.device;
  unit->station.name = port.name;
  WaitOnOwnThread(unit->waits, run.stop);
  unit->station.waits = &unit->waits;
  UnitJob& job = unit->job;
  job.flow = run.flow;
  job.settings = run.settings;
  job.image = &run.image.layout;
  job.address = run.line.address;
  job.length = run.line.length;
  job.started = SystemClock::now();
  StartJob(job, &run.outlet, port.name, port.device, BlocksOf(run));
  job.view.unit.unit = index;
  job.view.unit.units = run.line.options.ports.size();
  return unit;
}

// A unit that ends before its thread is started.
void EndUnitEarly(RunUnit& unit, int status, const std::string& failure) {
  unit.job.result.status = status;
  unit.job.result.failure = failure;
  unit.ended.store(true);
}

// Every port is opened here, before any unit's thread runs: the table of
// ports to give back at a fatal signal is filled by one thread.
void OpenPorts(UnitRun& run) {
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    std::string reason;
    if (OpenStationPort(unit->station, unit->device, run.line.options.baud, &reason) == 0) {
      unit->opened = true;
      Watch(unit->waits, HeldEventsSource(unit->job.view));
      continue;
    }
    EndUnitEarly(*unit, kExitPort, PortNotOpened(run.line.options, unit->station.name, unit->device, reason));
  }
}

void StartThreads(UnitRun& run) {
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    if (unit->ended.load()) continue;
    RunUnit& one = *unit;
    std::string why;
    if (!StartUnitThread(
            one.thread, [&run, &one] { DriveUnit(run, one); }, &why)) {
      EndUnitEarly(one, kExitPort, one.station.name + ": no thread for the unit: " + why);
    }
  }
}

// Until every unit has ended; Ctrl-C, SIGTERM or F1 stops them all.
void AwaitUnits(UnitRun& run) {
  try {
    ReapEnded(&run);  // the ports that did not open
    while (run.unreaped > 0) {
      ServiceTraps();
      WaitForActivity(DisplayDueMs(run.sinks));
    }
  } catch (const RunAbandoned&) {
    run.stopped = true;
    RequestWaitStop(run.stop);
    for (const std::unique_ptr<RunUnit>& unit : run.units) {
      if (!unit->reaped) ReapUnit(run, *unit);
    }
  }
}

void TellStart(UnitRun& run) {
  const StationOptions& options = run.line.options;
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    TellEvent(run.outlet, JobStartEvent(unit->job, FileOf(run), options.baud, BlocksOf(run)));
  }
}

std::vector<std::string> FailedPorts(const UnitRun& run) {
  std::vector<std::string> failed;
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    if (unit->job.result.status != kExitDone) failed.push_back(unit->station.name);
  }
  return failed;
}

int StatusOf(const UnitRun& run, const std::vector<std::string>& failed) {
  if (Alone(run)) return run.units.front()->job.result.status;
  if (run.stopped) return AbandonedExitStatus();
  return failed.empty() ? kExitDone : kExitFailed;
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
std::string ReasonOf(const UnitRun& run, int status) {
  if (status == kExitDone) return {};
  if (!run.reason.empty()) return run.reason;
  std::string reason;
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    if (unit->job.result.status == kExitDone) continue;
    if (!reason.empty()) reason += "; ";
    reason += unit->station.name + ": " + unit->job.result.failure;
  }
  return reason;
}

// A unit alone ends the command with its own result; several end with the
// total, the counts summed over the units.
StationEvent EndEvent(const UnitRun& run, int status, bool served) {
  StationEvent event;
  if (Alone(run)) {
    event = UnitResult(*run.units.front());
    event.reason = status == kExitDone ? std::string() : served ? event.reason : run.reason;
    if (!served) event.failure.clear();
  } else {
    event.kind = EventKind::Total;
    event.flow = run.flow;
    event.units = run.units.size();
    event.failedPorts = FailedPorts(run);
    event.counts.blocks = BlocksOf(run);
    event.counts.dryRun = run.settings.dryRun;
    for (const std::unique_ptr<RunUnit>& unit : run.units) AddUp(event.counts, unit->job.result.counts);
    event.reason = ReasonOf(run, status);
  }
  event.status = status;
  event.begun = served;
  event.seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
  event.fileSha256 = run.fileSha256;
  return event;
}

void AddUnits(UnitRun& run) {
  for (size_t i = 0; i < run.line.options.ports.size(); ++i) run.units.push_back(NewUnit(run, i));
  run.unreaped = run.units.size();
}

bool WatchUnits(UnitRun& run) { return OpenWaitStop(run.stop) && WatchThreadEnds(run.ends, &run, ReapEnded); }

// Every unit's command, from the open of its port to its end.
void DriveUnits(UnitRun& run) {
  TellStart(run);
  OpenPorts(run);
  StartThreads(run);
  AwaitUnits(run);
}

// A command that ends before any unit is served: each unit ends with it.
void EndEveryUnit(UnitRun& run, int status, const std::string& failure) {
  for (const std::unique_ptr<RunUnit>& unit : run.units) {
    EndUnitEarly(*unit, status, failure);
    unit->reaped = true;
  }
}

std::string NotServed(const UnitRun& run, int status) {
  if (status == kExitUsage) return run.line.file + " is not sent";
  return status == kExitPort ? "no units can be watched" : "stopped";
}

// What comes before the units: the console, the files, the firmware.
int Prepare(UnitRun& run) {
  int status = StartUnitCommand(run.line, run.traps, &run.files, run.sinks, run.outlet, &run.reason);
  if (status != kExitDone || run.flow == StationFlow::Read) return status;
  status = LoadUnitImage(run.line.file, run.line.options, &run.image, &run.reason);
  run.fileSha256 = run.image.sha256;
  run.settings.given = &run.image.given;
  return status;
}

void StartSinks(UnitRun& run) {
  const StationOptions& options = run.line.options;
  run.outlet.plant = PlantFieldsOf(options);
  const std::string port = options.ports.size() == 1 ? options.ports.front().name : std::string();
  ChooseSinks(run.sinks, run.outlet, run.line, run.files,
              StartedReport(run.flow, FileOf(run), port, options.baud));
}

}  // namespace

int RunUnitCommand(const StationCommandLine& line) {
  UnitRun run{line};
  StartSinks(run);
  int status = Prepare(run);
  StartDisplay(run.sinks, line.options.ports, BlocksOf(run), line.options.quiet);
  AddUnits(run);
  if (status == kExitDone && !WatchUnits(run)) {
    run.reason = "cannot watch the units: " + std::string(std::strerror(errno));
    Diagnose(run.reason);
    status = kExitPort;
  }
  const bool served = status == kExitDone;
  if (served) {
    DriveUnits(run);
  } else {
    EndEveryUnit(run, status, NotServed(run, status));
  }
  if (status == kExitDone) status = StatusOf(run, FailedPorts(run));
  TellEvent(run.outlet, EndEvent(run, status, served));
  FinishSinks(run.sinks);
  StopWatchingThreadEnds(run.ends);
  CloseWaitStop(run.stop);
  StopCommandConsole(run.traps);
  return status;
}

}  // namespace qbxflash
