/*
 * Carries one unit's command from its options to its result event. StartJob needs the job's flow
 * and settings in place, since it copies from them into the view and the counts. DriveJob then
 * runs the flow and leaves the outcome in job.result, from which JobResultEvent builds the last
 * event. A stop or a standard exception on the way becomes a status and a reason in DriveJob
 * rather than reaching its caller.
 */
#include "api/unit_job.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "console/key_traps.h"
#include "platform/serial_port.h"

namespace qbxflash {

namespace {

// Write and verify dereference job.image, so it must be set before they are driven; read goes by
// address and length and fills job.read.
void DriveFlow(StationLink& station, UnitJob& job) {
  switch (job.flow) {
    case StationFlow::Write: return WriteUnit(station, *job.image, job.settings, job.view, job.result);
    case StationFlow::Verify: return VerifyUnit(station, *job.image, job.settings, job.view, job.result);
    case StationFlow::Read:
      return ReadUnit(station, job.address, job.length, job.settings, job.view, job.result, &job.read);
  }
}

void Abandoned(UnitJob& job) {
  if (job.ending.abandoned) return job.ending.abandoned(job.ending.context, &job.result);
  job.result.status = AbandonedExitStatus();
  job.result.failure = "stopped";
}

}  // namespace

// Rounds to the nearest millisecond: 1.2346 seconds gives 1235, where a plain cast would give
// 1234.
int MillisecondsOf(double seconds) { return static_cast<int>(std::lround(seconds * 1000)); }

UnitCommandSettings JobSettingsOf(double timeoutSeconds, const CommandOptions& options,
                                  const JobExtras& extras, const std::vector<Span>* given) {
  UnitCommandSettings settings;
  settings.timeoutMs = MillisecondsOf(timeoutSeconds);
  settings.retries = options.retries;
  settings.skipSame = options.skipSame;
  settings.keepUnwritten = options.keepUnwritten;
  settings.waitUnitSeconds = options.waitUnitSeconds;
  settings.dryRun = extras.dryRun;
  settings.confirm = extras.confirm;
  settings.arrival = extras.arrival;
  // Only the pointer is kept, so the spans must live as long as the command that uses these
  // settings.
  settings.given = given;
  return settings;
}

void StartJob(UnitJob& job, EventOutlet* outlet, const std::string& port, const std::string& device,
              uint64_t blocks) {
  job.view.outlet = outlet;
  job.view.unit.flow = job.flow;
  job.view.unit.port = port;
  job.view.unit.device = device;
  job.result.counts.blocks = blocks;
  job.result.counts.dryRun = job.settings.dryRun;
}

StationEvent JobStartEvent(const UnitJob& job, const std::string& file, long baud, uint64_t blocks) {
  StationEvent event = UnitEventOf(job.view, EventKind::Start);
  event.file = file;
  event.baud = baud;
  event.blocks = blocks;
  event.dryRun = job.settings.dryRun;
  return event;
}

void DriveJob(StationLink& station, UnitJob& job) {
  try {
    // Asked inside the try, so a stop that came before the first byte ends the job the same way as
    // one in the middle of it.
    if (job.ending.over && job.ending.over(job.ending.context)) throw RunAbandoned{};
    DriveFlow(station, job);
  } catch (const RunAbandoned&) {
    Abandoned(job);
  } catch (const std::exception& error) {
    // Out of memory, most likely: this unit fails, any others go on.
    job.result.status = kExitFailed;
    job.result.failure = std::string("the unit's command failed: ") + error.what();
  }
  // Bytes still queued for a command that is over would only hold up the
  // next one, or the close.
  if (job.result.status != kExitDone) (void)SerialFlush(station.port, kFlushBoth);
  // Reached after a stop or a failure too, so events held back during the command are told before
  // the caller makes the result event.
  TellHeldEvents(job.view);
}

StationEvent JobResultEvent(UnitJob& job, double seconds, bool begun) {
  UnitCommandResult& result = job.result;
  const bool ok = result.status == kExitDone;
  // A failure without a reason gets one from its status, such as "exit status 3". It is stored in
  // the job as well, so both texts below have it.
  if (!ok && result.failure.empty()) result.failure = "exit status " + std::to_string(result.status);
  StationEvent event = UnitEventOf(job.view, EventKind::Result);
  event.counts = result.counts;
  event.status = result.status;
  event.seconds = seconds;
  event.done = result.done;
  event.begun = begun;
  event.reason = ok ? std::string() : result.failure;
  // failureTold empties only this field; reason above still carries the text.
  event.failure = ok || job.failureTold ? std::string() : result.failure;
  event.written = result.written;
  event.wouldWrite = result.wouldWrite;
  event.unitStarted = job.started;
  return event;
}

}  // namespace qbxflash
