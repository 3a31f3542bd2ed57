// write, verify and read through the API: the command words' own unit
// commands over the unit's link, on the caller's thread, their events
// told to the caller's observer through an outlet of the command's own.
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "api/api_state.h"
#include "api/public_event.h"
#include "console/key_traps.h"
#include "station/event_outlet.h"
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
  UnitCommandView view;
  UnitCommandResult result;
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

void EndAtStep(void* context) {
  if (Ending(*static_cast<Command*>(context))) throw RunAbandoned{};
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

void StartOutlet(Command& command) {
  command.outlet.plant.run = NewRunId();
  command.outlet.plant.station = HostName();
  AddSink(command.outlet, EventSink{&command, TellObserver});
  command.view.outlet = &command.outlet;
  command.view.unit.flow = command.flow;
  command.view.unit.port = command.state.station.name;
  command.view.unit.device = command.state.device;
}

UnitCommandSettings SettingsOf(const UnitState& state, const CommandOptions& options) {
  UnitCommandSettings settings;
  settings.timeoutMs = state.timeoutMs;
  settings.retries = options.retries;
  settings.skipSame = options.skipSame;
  settings.waitUnitSeconds = options.waitUnitSeconds;
  return settings;
}

// The unit's waits watch the command's stop, and its held events, for as
// long as the command runs, and end it at their step boundary.
void WatchCommand(Command& command) {
  Waits& waits = command.state.waits;
  if (command.stop) Watch(waits, WaitStopSource(*command.stop));
  Watch(waits, HeldEventsSource(command.view));
  waits.hooks = WaitHooks{&command, EndAtStep, EndWhenWaitsFail};
}

void UnwatchCommand(Command& command) {
  TellHeldEvents(command.view);
  Waits& waits = command.state.waits;
  waits.hooks = WaitHooks{};
  StopWatching(waits, &command.view);
  if (command.stop) StopWatching(waits, command.stop);
}

void TellStart(Command& command, const std::string& file, uint64_t blocks) {
  StationEvent event = UnitEventOf(command.view, EventKind::Start);
  event.file = file;
  event.baud = command.state.baud;
  event.blocks = blocks;
  TellEvent(command.outlet, std::move(event));
}

// A stop requested before the command began ends it before its first
// byte, as one requested during its first wait would.
template <typename Drive>
void RunGuarded(Command& command, Drive drive) {
  try {
    if (Ending(command)) throw RunAbandoned{};
    drive();
  } catch (const RunAbandoned&) {
    command.result.status = command.cannotWait ? kExitPort : status::kAbandoned;
    command.result.failure = command.cannotWait ? "the unit's port can no longer be waited on" : "stopped";
  } catch (const std::exception& error) {
    command.result.status = kExitFailed;
    command.result.failure = std::string("the unit's command failed: ") + error.what();
  }
  // Bytes still queued for a command that is over would only hold up the next.
  if (command.result.status != kExitDone) (void)SerialFlush(command.state.station.port, kFlushBoth);
}

Result TellResult(Command& command, bool begun) {
  StationEvent event = UnitEventOf(command.view, EventKind::Result);
  const UnitCommandResult& result = command.result;
  const bool ok = result.status == kExitDone;
  if (!ok && command.result.failure.empty()) {
    command.result.failure = "exit status " + std::to_string(result.status);
  }
  event.counts = result.counts;
  event.status = result.status;
  event.seconds = std::chrono::duration<double>(Clock::now() - command.started).count();
  event.done = result.done;
  event.begun = begun;
  event.reason = ok ? std::string() : result.failure;
  event.written = result.written;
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
  if (options.retries < 0 || options.retries > 100) {
    return "retries wants 0 to 100, not: " + std::to_string(options.retries);
  }
  if (options.keepUnwritten) return "keep-unwritten is not available in this version of the library";
  if (image && !image->loaded.ok) return image->loaded.reason;
  if (image && !image->data) return image->path + " is not loaded";
  return {};
}

int RefusalStatus(const UnitState& state) { return state.opened ? kExitUsage : kExitPort; }

template <typename Drive>
Result RunCommand(Unit& unit, const CommandOptions& options, StationFlow flow, const Image* image,
                  const std::string& file, uint64_t blocks, Drive drive) {
  UnitState& state = StateAccess::Of(unit);
  Command command(state, options, flow);
  command.stop = options.stop ? &StateAccess::Of(*options.stop).stop : nullptr;
  StartOutlet(command);
  command.result.counts.blocks = blocks;
  const std::string refused = Refusal(state, options, image);
  if (!refused.empty()) {
    command.result.status = RefusalStatus(state);
    command.result.failure = refused;
    return Finish(command, false);
  }
  TellStart(command, file, blocks);
  WatchCommand(command);
  RunGuarded(command, [&] { drive(SettingsOf(state, options), command.view, command.result); });
  UnwatchCommand(command);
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
  UnitState& state = StateAccess::Of(unit);
  return RunCommand(unit, options, StationFlow::Write, &image, image.path, image.blocks,
                    [&](const UnitCommandSettings& settings, UnitCommandView& view,
                        UnitCommandResult& result) {
                      WriteUnit(state.station, LayoutOf(image), settings, view, result);
                    });
}

Result Verify(Unit& unit, const Image& image, const CommandOptions& options) {
  UnitState& state = StateAccess::Of(unit);
  return RunCommand(unit, options, StationFlow::Verify, &image, image.path, image.blocks,
                    [&](const UnitCommandSettings& settings, UnitCommandView& view,
                        UnitCommandResult& result) {
                      VerifyUnit(state.station, LayoutOf(image), settings, view, result);
                    });
}

Result Read(Unit& unit, uint32_t address, uint64_t length, std::vector<uint8_t>* bytes,
            const CommandOptions& options) {
  UnitState& state = StateAccess::Of(unit);
  if (length == 0 || length > (uint64_t{1} << 32) - address) {
    return Failure(kExitUsage,
                   "length wants a number above 0 that ends within 2^32, not: " + std::to_string(length));
  }
  BlockLayout read;
  Result result = RunCommand(unit, options, StationFlow::Read, nullptr, std::string(),
                             BlocksCovering(address, length),
                             [&](const UnitCommandSettings& settings, UnitCommandView& view,
                                 UnitCommandResult& outcome) {
                               ReadUnit(state.station, address, length, settings, view, outcome, &read);
                             });
  if (result.ok && bytes) *bytes = BytesOf(read, address, length);
  return result;
}

}  // namespace qbxflash
