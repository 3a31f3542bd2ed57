#pragma once
// One unit's write, verify or read, as the library's calls and the command
// words run it alike: its settings, its start event, the command guarded
// against a stop and a failure, and its result event. The library runs the
// steps one after the other on the caller's thread; the command words run
// the command on the unit's own thread and its start and result on theirs,
// with what they need beyond the library (the rack's and the station's
// fields of the view, a dry run, read's confirming, a station's arrival).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/block_layout.h"
#include "formats/coverage.h"
#include "link/station_link.h"
#include "qbxflash/qbxflash.h"
#include "station/station_event.h"
#include "station/unit_command.h"

namespace qbxflash {

// What the command words steer besides the library's options.
struct JobExtras {
  bool dryRun = false;
  bool confirm = false;
  UnitArrival arrival{};
};

// The unit's command settings: the library's options, a timeout in
// seconds as --timeout gives it, and given (write and verify: the file's
// addresses, which keepUnwritten keeps to; may be null).
UnitCommandSettings JobSettingsOf(double timeoutSeconds, const CommandOptions& options,
                                  const JobExtras& extras = {}, const std::vector<Span>* given = nullptr);
// Seconds as the options give them (--timeout, --probe, --gone-after), in
// whole milliseconds, rounded.
int MillisecondsOf(double seconds);

// What a command that a stop ended comes to. Without one: the ending
// signal's status, "stopped".
struct JobEnding {
  void* context = nullptr;
  // True when the command is over before its first byte.
  bool (*over)(void* context) = nullptr;
  void (*abandoned)(void* context, UnitCommandResult* result) = nullptr;
};

struct UnitJob {
  StationFlow flow = StationFlow::Write;
  UnitCommandSettings settings;
  const BlockLayout* image = nullptr;  // write and verify
  uint32_t address = 0;                // read
  uint64_t length = 0;
  BlockLayout read;  // read: the blocks as the unit gave them
  UnitCommandView view;
  UnitCommandResult result;
  JobEnding ending;
  bool failureTold = false;  // its failure is on standard error already
  std::chrono::system_clock::time_point started{};
};

// The job's view and counts for a unit on port (device) told to outlet.
void StartJob(UnitJob& job, EventOutlet* outlet, const std::string& port, const std::string& device,
              uint64_t blocks);
// blocks: a station's unit may get an image of its own.
StationEvent JobStartEvent(const UnitJob& job, const std::string& file, long baud, uint64_t blocks);
// The unit's command on station, from its handshakes to its last reply,
// its held events told; a stop or a failure ends it with the status and
// the reason it says. Whatever the command leaves queued is dropped.
void DriveJob(StationLink& station, UnitJob& job);
// The result event of the job, begun or not, seconds long.
StationEvent JobResultEvent(UnitJob& job, double seconds, bool begun);

}  // namespace qbxflash
