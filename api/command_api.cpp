// write, verify and read through the API: the command words' own unit
// commands over the unit's link, on the caller's thread, their events
// told to the caller's observer through an outlet of the command's own.
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/api_state.h"
#include "api/public_event.h"
#include "api/unit_job.h"
#include "console/key_traps.h"
#include "station/event_outlet.h"
#include "station/setting_refusals.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

// One command: its outlet (stamping the events as the command words' do)
// and the unit's view of it.
struct Command {
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  Command(UnitState& unitState, const CommandOptions& commandOptions, StationFlow commandFlow)
      : state(unitState), options(commandOptions), flow(commandFlow) {}
  UnitState& state;
  const CommandOptions& options;
  StationFlow flow;
  EventOutlet outlet;
  UnitJob job;
  WaitStop* stop = nullptr;  // the caller's, if any
  // What ends the command at its next step besides the stop: the waits
  // could not wait, or the observer threw (what it threw, to throw again
  // once the command has ended).
  bool cannotWait = false;
  std::exception_ptr observerThrew;
  Clock::time_point started = Clock::now();
};

bool Ending(const Command& command) {
  return (command.stop && WaitStopRequested(*command.stop)) || command.cannotWait || command.observerThrew;
}

bool EndingOf(void* context) { return Ending(*static_cast<Command*>(context)); }

void EndAtStep(void* context) {
  if (EndingOf(context)) throw RunAbandoned{};
}

// The waits that could not wait fail the port; otherwise the stop, or the
// observer, ended the command.
void AbandonedCommand(void* context, UnitCommandResult* result) {
  const bool cannotWait = static_cast<Command*>(context)->cannotWait;
  result->status = cannotWait ? kExitPort : status::kAbandoned;
  result->failure = cannotWait ? "the unit's port can no longer be waited on" : "stopped";
}

// Only this command ends: a stop the caller shares with other units is
// theirs too.
void EndWhenWaitsFail(void* context) { static_cast<Command*>(context)->cannotWait = true; }

void TellObserver(void* context, const StationEvent& event) {
  Command& command = *static_cast<Command*>(context);
  if (!command.options.observer || command.observerThrew) return;
  try {
    command.options.observer(PublicEventOf(event, command.outlet.plant));
  } catch (...) {
    command.observerThrew = std::current_exception();
  }
}

void StartOutlet(Command& command, const Image* image, uint64_t blocks) {
  command.outlet.plant.run = NewRunId();
  command.outlet.plant.station = HostName();
  AddSink(command.outlet, EventSink{&command, TellObserver});
  UnitJob& job = command.job;
  job.flow = command.flow;
  job.settings = JobSettingsOf(command.state.timeoutMs / 1000.0, command.options, {},
                               image && image->data ? &image->data->image.given : nullptr);
  job.ending = JobEnding{&command, EndingOf, AbandonedCommand};
  StartJob(job, &command.outlet, command.state.station.name, command.state.device, blocks);
}

// The unit's waits watch the command's stop, and its held events, for as
// long as the command runs, and end it at their step boundary.
void WatchCommand(Command& command) {
  Waits& waits = command.state.waits;
  if (command.stop) Watch(waits, WaitStopSource(*command.stop));
  Watch(waits, HeldEventsSource(command.job.view));
  waits.hooks = WaitHooks{&command, EndAtStep, EndWhenWaitsFail};
}

void UnwatchCommand(Command& command) {
  Waits& waits = command.state.waits;
  waits.hooks = WaitHooks{};
  StopWatching(waits, &command.job.view);
  if (command.stop) StopWatching(waits, command.stop);
}

Result TellResult(Command& command, bool begun) {
  StationEvent event = JobResultEvent(command.job,
                                      std::chrono::duration<double>(Clock::now() - command.started).count(),
                                      begun);
  Result out = PublicResultOf(event);
  TellEvent(command.outlet, std::move(event));
  return out;
}

// The observer's exception goes to the caller once the command has ended
// and its port is ready for the next.
Result Finish(Command& command, bool begun) {
  Result result = TellResult(command, begun);
  if (command.observerThrew) std::rethrow_exception(command.observerThrew);
  return result;
}

// What keeps a command from its unit: told as its result, as the command
// words tell a command that never reached its unit.
std::string Refusal(const UnitState& state, const CommandOptions& options, const Image* image) {
  if (!state.opened) return "the unit is not open";
  if (options.retries < 0 || options.retries > kMostRetries) {
    return RetriesRefused("retries", std::to_string(options.retries));
  }
  if (options.keepUnwritten && !image) return "keep-unwritten is for write and verify, not read";
  if (image && !image->loaded.ok) return image->loaded.reason;
  if (image && !image->data) return image->path + " is not loaded";
  return {};
}

int RefusalStatus(const UnitState& state) { return state.opened ? kExitUsage : kExitPort; }

// place sets the job's own fields for its flow (the image, or read's
// span); read, when given, gets the blocks the unit gave.
Result RunCommand(Unit& unit, const CommandOptions& options, StationFlow flow, const Image* image,
                  const std::string& file, uint64_t blocks, const std::function<void(UnitJob&)>& place,
                  BlockLayout* read = nullptr) {
  UnitState& state = StateAccess::Of(unit);
  Command command(state, options, flow);
  command.stop = options.stop ? &StateAccess::Of(*options.stop).stop : nullptr;
  StartOutlet(command, image, blocks);
  const std::string refused = Refusal(state, options, image);
  if (!refused.empty()) {
    command.job.result.status = RefusalStatus(state);
    command.job.result.failure = refused;
    return Finish(command, false);
  }
  place(command.job);
  TellEvent(command.outlet, JobStartEvent(command.job, file, state.baud, blocks));
  WatchCommand(command);
  DriveJob(state.station, command.job);
  UnwatchCommand(command);
  if (read) *read = std::move(command.job.read);
  return Finish(command, true);
}

const BlockLayout& LayoutOf(const Image& image) { return image.data->image.layout; }

// The bytes asked for out of the blocks read, which begin at the block
// holding address.
std::vector<uint8_t> BytesOf(const BlockLayout& read, uint32_t address, uint64_t length) {
  std::vector<uint8_t> bytes;
  bytes.reserve(length);
  uint64_t at = address % kBlockSize;
  for (const BlockBuffer& block : read.blocks) {
    for (; at < kBlockSize && bytes.size() < length; ++at) bytes.push_back(block.bytes[at]);
    at = 0;
  }
  return bytes;
}

}  // namespace

Result Write(Unit& unit, const Image& image, const CommandOptions& options) {
  return RunCommand(unit, options, StationFlow::Write, &image, image.path, image.blocks,
                    [&](UnitJob& job) { job.image = &LayoutOf(image); });
}

Result Verify(Unit& unit, const Image& image, const CommandOptions& options) {
  return RunCommand(unit, options, StationFlow::Verify, &image, image.path, image.blocks,
                    [&](UnitJob& job) { job.image = &LayoutOf(image); });
}

Result Read(Unit& unit, uint32_t address, uint64_t length, std::vector<uint8_t>* bytes,
            const CommandOptions& options) {
  if (length == 0 || length > (uint64_t{1} << 32) - address) {
    return Failure(kExitUsage,
                   "length wants a number above 0 that ends within 2^32, not: " + std::to_string(length));
  }
  BlockLayout read;
  Result result = RunCommand(
      unit, options, StationFlow::Read, nullptr, std::string(), BlocksCovering(address, length),
      [&](UnitJob& job) {
        job.address = address;
        job.length = length;
      },
      &read);
  if (result.ok && bytes) *bytes = BytesOf(read, address, length);
  return result;
}

}  // namespace qbxflash
