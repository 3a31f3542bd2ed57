// qbxflash station: each --port a slot that waits for a unit, writes the
// file to it, waits for it to leave and waits for the next, until the work
// order's count is done or the operator ends it. Each slot runs on a thread
// of its own; the console, the signals, the ports' opening and closing and
// the display stay with the main thread.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/unit_job.h"
#include "app/command_console.h"
#include "app/command_files.h"
#include "app/command_sinks.h"
#include "app/station_records.h"
#include "app/station_run.h"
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

// A port that did not open, or failed, is tried again this often.
constexpr auto kReopenEvery = std::chrono::seconds(2);

struct StationRun;

// One slot and all that is its own; its thread touches nothing of another
// slot's. The file's blocks are shared, read only.
struct Slot {
  StationRun* run = nullptr;
  std::string device;
  StationLink station;
  Waits waits;
  // Its view, settings and the result of the unit at work.
  UnitJob job;
  std::thread thread;
  bool opened = false;
  std::atomic<bool> ended{false};  // its thread has nothing left to do
  bool running = false;            // a thread was started and is not joined yet
  Clock::time_point reopenAt{};    // when its port is to be tried again
  // The unit at work.
  BlockLayout unitImage;
  bool ownImage = false;
  UnitSerial serial;
  Clock::time_point unitStartedSteady{};
  bool atWork = false;
};

struct StationRun {
  const StationCommandLine& line;
  UnitCommandSettings settings = SettingsOf(line.options);
  KeyTraps traps{};
  FirmwareImage image{};
  WaitStop stop{};    // abandons the units at work
  WaitStop gentle{};  // wakes the slots that wait: no new unit
  EventOutlet outlet{};
  CommandSinks sinks{};
  CommandFiles files{};
  StationRecords records{};
  std::vector<std::unique_ptr<Slot>> slots{};
  ThreadEnds ends{};  // a slot's thread has ended
  Clock::time_point started = Clock::now();
  std::string reason{};
  // Under lock, from every slot's thread.
  std::mutex lock{};
  uint64_t done = 0;
  uint64_t atWork = 0;
  std::vector<std::string> failedUnits{};
  std::atomic<bool> noNewUnits{false};
  std::string refusal{};  // why no unit may get a number any more
  // The main thread's.
  // The units' status once abandoned, set before the stop is requested: the
  // signal's own record is the main thread's.
  std::atomic<int> abandonedStatus{130};
  bool ending = false;     // Ctrl-C, F1 or SIGTERM once, or the count done
  bool abandoned = false;  // twice
  int signalsAtEnding = 0;
};

StationRun& RunOf(void* context) { return *static_cast<StationRun*>(context); }
Slot& SlotOf(void* context) { return *static_cast<Slot*>(context); }

bool KeepWaiting(void* context) { return !SlotOf(context).run->noNewUnits.load(); }

// No slot starts a new unit from now on; those waiting stop waiting.
void NoNewUnits(StationRun& run) {
  run.noNewUnits.store(true);
  RequestWaitStop(run.gentle);
}

// A unit may begin only while the count is not reached with the units at
// work; true once it holds its place.
bool BeginUnit(StationRun& run) {
  const std::lock_guard<std::mutex> hold(run.lock);
  const uint64_t count = run.line.options.count;
  if (run.noNewUnits.load() || (count != 0 && run.done + run.atWork >= count)) return false;
  ++run.atWork;
  return true;
}

// A unit that held its place but got no number: it is not a unit served.
void EndUnitUnserved(StationRun& run) {
  const std::lock_guard<std::mutex> hold(run.lock);
  --run.atWork;
}

void EndUnit(StationRun& run, bool ok, const std::string& slot) {
  const std::lock_guard<std::mutex> hold(run.lock);
  --run.atWork;
  if (ok) {
    ++run.done;
  } else {
    run.failedUnits.push_back(slot);
  }
  const uint64_t count = run.line.options.count;
  if (count != 0 && run.done >= count) NoNewUnits(run);
}

void TellStart(Slot& slot) {
  const uint64_t blocks = slot.ownImage ? slot.unitImage.blocks.size() : slot.run->image.layout.blocks.size();
  TellUnitEvent(slot.job.view,
                JobStartEvent(slot.job, slot.run->line.file, slot.run->line.options.baud, blocks));
}

// A unit has answered the slot's reset: its place, its serial number and
// its image, or none (the count is reached, the station ends, or no number
// can be given: the station ends then too).
const BlockLayout* UnitArrived(void* context, std::string* why) {
  Slot& slot = SlotOf(context);
  StationRun& run = *slot.run;
  if (!BeginUnit(run)) return nullptr;
  slot.atWork = true;
  slot.job.started = SystemClock::now();
  slot.unitStartedSteady = Clock::now();
  slot.job.view.unit.serial.clear();
  slot.ownImage = false;
  slot.serial = UnitSerial{};
  if (run.records.serials) {
    if (!GiveSerial(run.records, run.image.layout, &slot.unitImage, &slot.serial, why)) {
      slot.atWork = false;
      EndUnitUnserved(run);
      return nullptr;
    }
    slot.ownImage = true;
    slot.job.view.unit.serial = slot.serial.text;
  }
  TellStart(slot);
  return slot.ownImage ? &slot.unitImage : &run.image.layout;
}

StationEvent UnitResult(Slot& slot) {
  StationEvent event = JobResultEvent(
      slot.job, std::chrono::duration<double>(Clock::now() - slot.unitStartedSteady).count(), true);
  event.fileSha256 = slot.run->image.sha256;
  return event;
}

// The unit's end: in the journal (on disk) before any sink shows it.
void UnitEnded(Slot& slot) {
  StationRun& run = *slot.run;
  TellHeldEvents(slot.job.view);
  StationEvent event = UnitResult(slot);
  JournalUnit(run.records, event, slot.serial, run.outlet.plant, run.line.file, run.image.sha256);
  TellEvent(run.outlet, std::move(event));
  slot.atWork = false;
  EndUnit(run, slot.job.result.status == kExitDone, slot.station.name);
}

void TellGone(Slot& slot) {
  TellHeldEvents(slot.job.view);
  TellUnitEvent(slot.job.view, UnitEventOf(slot.job.view, EventKind::Gone));
  StationEvent waiting = UnitEventOf(slot.job.view, EventKind::Progress);
  waiting.progress.phase = UnitPhase::Waiting;
  TellUnitEvent(slot.job.view, std::move(waiting));
  TellHeldEvents(slot.job.view);
}

// One unit, from the slot's first reset to its leaving; false when the slot
// is to serve no more.
bool ServeUnit(Slot& slot) {
  StationRun& run = *slot.run;
  slot.job.result = UnitCommandResult{};
  WriteUnit(slot.station, run.image.layout, slot.job.settings, slot.job.view, slot.job.result);
  if (slot.job.result.noUnit) {
    if (!slot.job.result.failure.empty()) {
      const std::lock_guard<std::mutex> hold(run.lock);
      if (run.refusal.empty()) {
        run.refusal = slot.job.result.failure;
        Diagnose(slot.station.name + ": no serial number for the next unit: " + run.refusal +
                 "; the station ends once the units at work are done");
      }
      NoNewUnits(run);
    }
    return false;
  }
  const bool portFailed = slot.job.result.status == kExitPort;
  UnitEnded(slot);
  if (portFailed) return false;
  const Departure departure = AwaitDeparture(slot.station, slot.job.settings,
                                             MillisecondsOf(run.line.options.goneAfterSeconds));
  if (departure == Departure::Stopped) return false;
  TellGone(slot);
  return departure == Departure::Gone;
}

// A slot's thread: unit after unit until the station ends or the port fails.
void ServeSlot(StationRun& run, Slot& slot) {
  try {
    while (!run.noNewUnits.load() && ServeUnit(slot)) {
    }
  } catch (const RunAbandoned&) {
    if (slot.atWork) {
      slot.job.result.status = run.abandonedStatus.load();
      slot.job.result.failure = "abandoned";
      UnitEnded(slot);
    }
  } catch (const std::exception& error) {
    if (slot.atWork) {
      slot.job.result.status = kExitFailed;
      slot.job.result.failure = std::string("the unit's command failed: ") + error.what();
      UnitEnded(slot);
    }
  }
  TellHeldEvents(slot.job.view);
  (void)SerialFlush(slot.station.port, kFlushBoth);
  slot.ended.store(true);
  TellThreadEnded(run.ends);
}

void StartSlotThread(StationRun& run, Slot& slot) {
  slot.ended.store(false);
  std::string why;
  if (StartUnitThread(
          slot.thread, [&run, &slot] { ServeSlot(run, slot); }, &why)) {
    slot.running = true;
    return;
  }
  Diagnose(slot.station.name + ": no thread for the slot: " + why);
  slot.reopenAt = Clock::now() + kReopenEvery;
}

void TellSlotFailure(Slot& slot, const std::string& why) {
  StationEvent event = UnitEventOf(slot.job.view, EventKind::Progress);
  event.progress.phase = UnitPhase::Failed;
  TellEvent(*slot.job.view.outlet, std::move(event));
  Diagnose(slot.station.name + ": " + why + "; it is tried again every 2 s");
}

// The main thread opens every port: the table of ports to give back at a
// fatal signal is filled by one thread.
void OpenSlot(StationRun& run, Slot& slot) {
  std::string reason;
  if (OpenStationPort(slot.station, slot.device, run.line.options.baud, &reason) != 0) {
    if (slot.reopenAt == Clock::time_point{}) {
      TellSlotFailure(slot, PortNotOpened(run.line.options, slot.station.name, slot.device, reason));
    }
    slot.reopenAt = Clock::now() + kReopenEvery;
    return;
  }
  slot.opened = true;
  slot.reopenAt = Clock::time_point{};
  Watch(slot.waits, HeldEventsSource(slot.job.view));
  StartSlotThread(run, slot);
}

void ReapSlot(StationRun& run, Slot& slot) {
  if (slot.thread.joinable()) slot.thread.join();
  slot.running = false;
  std::string reason;
  const std::string lost = SerialLastError(slot.station.port);
  if (slot.opened) {
    (void)CloseStationPort(slot.station, &reason);
    slot.opened = false;
  }
  // A port that failed is tried again while the station goes on.
  if (run.noNewUnits.load()) return;
  slot.reopenAt = Clock::now() + kReopenEvery;
  Diagnose(slot.station.name + ": the port failed" + (lost.empty() ? "" : ": " + lost) +
           "; it is tried again every 2 s");
}

void ReapEnded(void* context) {
  StationRun& run = RunOf(context);
  for (const std::unique_ptr<Slot>& slot : run.slots) {
    if (slot->running && slot->ended.load()) ReapSlot(run, *slot);
  }
}

bool AnySlotRunning(const StationRun& run) {
  for (const std::unique_ptr<Slot>& slot : run.slots) {
    if (slot->running) return true;
  }
  return false;
}

// The ports due to be tried again; the milliseconds until the next is due.
int ReopenDue(StationRun& run) {
  int soonest = -1;
  const Clock::time_point now = Clock::now();
  for (const std::unique_ptr<Slot>& slot : run.slots) {
    if (slot->running || slot->reopenAt == Clock::time_point{} || run.noNewUnits.load()) continue;
    if (slot->reopenAt <= now) {
      OpenSlot(run, *slot);
      continue;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(slot->reopenAt - now).count();
    if (soonest < 0 || wait < soonest) soonest = static_cast<int>(wait);
  }
  return soonest;
}

int Sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Ctrl-C, F1 or SIGTERM: the first time no new unit; the next one (a new
// signal, or F1 again) abandons the units at work.
void StopAsked(StationRun& run) {
  if (!run.ending) {
    run.ending = true;
    run.signalsAtEnding = EndingSignalCount();
    NoNewUnits(run);
    ShowEnding(run.sinks);
    Diagnose("ending: no new unit; the units at work finish (once more to abandon them)");
    return;
  }
  if (run.abandoned) return;
  const bool again = run.signalsAtEnding == 0 || EndingSignalCount() > run.signalsAtEnding;
  if (!again) return;
  run.abandoned = true;
  run.abandonedStatus.store(AbandonedExitStatus());
  RequestWaitStop(run.stop);
}

bool Waiting(const StationRun& run) {
  if (AnySlotRunning(run)) return true;
  if (run.noNewUnits.load()) return false;
  for (const std::unique_ptr<Slot>& slot : run.slots) {
    if (slot->reopenAt != Clock::time_point{}) return true;
  }
  return false;
}

void AwaitStation(StationRun& run) {
  ReapEnded(&run);
  while (Waiting(run)) {
    try {
      ServiceTraps();
    } catch (const RunAbandoned&) {
      StopAsked(run);
    }
    WaitForActivity(Sooner(DisplayDueMs(run.sinks), ReopenDue(run)));
  }
}

std::unique_ptr<Slot> NewSlot(StationRun& run, size_t index) {
  auto slot = std::make_unique<Slot>();
  const UnitPort& port = run.line.options.ports[index];
  slot->run = &run;
  slot->device = port.device;
  slot->station.name = port.name;
  WaitOnOwnThread(slot->waits, run.stop);
  Watch(slot->waits, WakingStopSource(run.gentle));
  slot->station.waits = &slot->waits;
  slot->job.flow = StationFlow::Write;
  // Each unit's counts start afresh with its command (ServeUnit).
  StartJob(slot->job, &run.outlet, port.name, port.device, 0);
  slot->job.view.unit.unit = index;
  slot->job.view.unit.units = run.line.options.ports.size();
  slot->job.view.unit.station = true;
  // A slot's failures are told on its own lines, none on standard error.
  slot->job.failureTold = true;
  slot->job.settings = run.settings;
  slot->job.settings.arrival.context = slot.get();
  slot->job.settings.arrival.probeMs = MillisecondsOf(run.line.options.probeSeconds);
  slot->job.settings.arrival.keepWaiting = KeepWaiting;
  slot->job.settings.arrival.arrived = UnitArrived;
  return slot;
}

bool WatchSlots(StationRun& run) {
  return OpenWaitStop(run.stop) && OpenWaitStop(run.gentle) && WatchThreadEnds(run.ends, &run, ReapEnded);
}

int Prepare(StationRun& run) {
  int status = StartUnitCommand(run.line, run.traps, &run.files, run.sinks, run.outlet, &run.reason);
  if (status != kExitDone) return status;
  status = LoadUnitImage(run.line.file, run.line.options, &run.image, &run.reason);
  if (status != kExitDone) return status;
  if (!StartRecords(run.records, run.line.options, &run.reason)) {
    Diagnose(run.reason);
    return kExitUsage;
  }
  CountSerialAsGiven(run.records, &run.image.given);
  run.settings.given = &run.image.given;
  return kExitDone;
}

StationEvent TotalEvent(const StationRun& run, int status, bool served) {
  StationEvent event;
  event.kind = EventKind::Total;
  event.units = run.done + run.failedUnits.size();
  event.failedPorts = run.failedUnits;
  event.status = status;
  event.begun = served;
  event.seconds = std::chrono::duration<double>(Clock::now() - run.started).count();
  event.fileSha256 = run.image.sha256;
  event.counts.blocks = run.image.layout.blocks.size();
  if (status != kExitDone) event.reason = !run.reason.empty() ? run.reason : run.refusal;
  if (event.reason.empty() && !run.failedUnits.empty()) {
    event.reason = std::to_string(run.failedUnits.size()) + " of " + std::to_string(event.units) +
                   " units failed";
  }
  return event;
}

// A station that could give no more numbers ends as after --count: its
// status is its units'.
int StatusOf(const StationRun& run) {
  if (run.abandoned) return AbandonedExitStatus();
  return run.failedUnits.empty() ? kExitDone : kExitFailed;
}

void TellStationStart(StationRun& run) {
  const StationOptions& options = run.line.options;
  if (options.json) return;
  WriteLineWhole(STDOUT_FILENO, "Station: " + run.line.file + " on " + std::to_string(run.slots.size()) +
                                    (run.slots.size() == 1 ? " slot" : " slots") + " at " +
                                    std::to_string(options.baud) +
                                    " bit/s: " + std::to_string(run.image.layout.blocks.size()) +
                                    " blocks a unit; Ctrl-C ends it once the units at work are done.");
}

}  // namespace

int RunStationWord(const StationCommandLine& line) {
  StationRun run{line};
  run.outlet.plant = PlantFieldsOf(line.options);
  ChooseSinks(run.sinks, run.outlet, line, run.files,
              StartedReport(StationFlow::Write, line.file, "", line.options.baud), true);
  int status = Prepare(run);
  StartDisplay(run.sinks, line.options.ports, run.image.layout.blocks.size(), line.options.quiet);
  StartStationDisplay(run.sinks);
  for (size_t i = 0; i < line.options.ports.size(); ++i) run.slots.push_back(NewSlot(run, i));
  if (status == kExitDone && !WatchSlots(run)) {
    run.reason = "cannot watch the slots: " + std::string(std::strerror(errno));
    Diagnose(run.reason);
    status = kExitPort;
  }
  const bool served = status == kExitDone;
  if (served) {
    TellStationStart(run);
    for (const std::unique_ptr<Slot>& slot : run.slots) OpenSlot(run, *slot);
    AwaitStation(run);
    status = StatusOf(run);
  }
  TellEvent(run.outlet, TotalEvent(run, status, served));
  FinishSinks(run.sinks);
  StopWatchingThreadEnds(run.ends);
  CloseWaitStop(run.stop);
  CloseWaitStop(run.gentle);
  StopRecords(run.records);
  StopCommandConsole(run.traps);
  return status;
}

}  // namespace qbxflash
