#pragma once
// write, verify and read on one unit: the handshakes, then the blocks, each
// told as it comes. What the command comes to is returned with its exit
// status; the caller ends the command (the result event, the report).
#include <cstdint>
#include <string>
#include <vector>

#include "formats/block_layout.h"
#include "formats/coverage.h"
#include "link/station_link.h"
#include "station/event_outlet.h"
#include "station/station_event.h"
#include "wait/waits.h"

namespace qbxflash {

// The exit statuses of the command words.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;    // a block failed after its retries, a wrong handshake, differences
constexpr int kExitUsage = 2;     // a usage error, a file that cannot be read or is not sound
constexpr int kExitPort = 3;      // the port could not be opened or failed
constexpr int kExitNoAnswer = 4;  // the unit did not answer in time

// How a station's slot waits for its units: a reset about every probeMs
// until one answers, while keepWaiting says so; then arrived, told before
// the program-mode handshake, gives the image that unit is to get (with its
// serial number), or nullptr with *why when it is to get none.
struct UnitArrival {
  void* context = nullptr;
  int probeMs = 0;  // 0: no station's slot, the reset as --wait-unit says
  bool (*keepWaiting)(void* context) = nullptr;
  const BlockLayout* (*arrived)(void* context, std::string* why) = nullptr;
};

// What steers the blocks.
struct UnitCommandSettings {
  int timeoutMs = 2000;
  int retries = 2;
  bool skipSame = false;
  double waitUnitSeconds = 0;  // 0: one reset only
  bool dryRun = false;         // write: the handshakes and reads, no Program Block
  // read: each block read until two reads agree, twice at least and at
  // most retries more, since the unit's read-back carries no checksum.
  bool confirm = false;
  // write: a block the file gives only in part is read first and keeps the
  // unit's bytes where the file has none; verify: only the file's bytes are
  // compared. given (merged, ascending) says which addresses the file
  // gives; without it every block is taken as the file's whole.
  bool keepUnwritten = false;
  const std::vector<Span>* given = nullptr;
  UnitArrival arrival{};
};

struct UnitCommandResult {
  int status = kExitDone;
  StationCounts counts;
  std::vector<uint32_t> written;    // the blocks programmed
  std::vector<uint32_t> different;  // the blocks verify found different
  uint64_t done = 0;                // the blocks gone through: programmed or skipped, compared, read
  std::string failure;              // what went wrong, for standard error; "" when nothing did
  // A dry run's blocks that would have been programmed.
  std::vector<uint32_t> wouldWrite;
  // A station's slot: no unit came while it was to wait for one, or the
  // one that came was to get no image (failure says why); nothing was
  // programmed and no unit is to be told of.
  bool noUnit = false;
};

// Where one unit's command tells its events: the command's outlet, and
// what every event of this unit carries (its flow, port, device and place
// among the units).
struct UnitCommandView {
  EventOutlet* outlet = nullptr;
  StationEvent unit;
  // Events held back until the thread is about to wait: telling them takes
  // time (a plant's spool is a file), which is then spent while the unit's
  // bytes are on the line, not between a reply and the next command.
  bool holding = false;
  std::vector<StationEvent> held;
};

// An event of kind, filled with what the view says of its unit.
StationEvent UnitEventOf(const UnitCommandView& view, EventKind kind);
// Told now, or held when the view holds its events.
void TellUnitEvent(UnitCommandView& view, StationEvent event);
// The held events told, in their order: before every wait, and when the
// unit's command ends.
void TellHeldEvents(UnitCommandView& view);
// For the unit's thread's waits, watched after its port (whose bytes are
// handed over first): tells the held events before each wait. The view
// holds its events from now on; it must outlive the source.
WaitSource HeldEventsSource(UnitCommandView& view);

// Each fills result as it goes, so that a command that Ctrl-C or SIGTERM
// ends (RunAbandoned) still says what it had done.
void WriteUnit(StationLink& station, const BlockLayout& image, const UnitCommandSettings& settings,
               UnitCommandView& view, UnitCommandResult& result);
void VerifyUnit(StationLink& station, const BlockLayout& image, const UnitCommandSettings& settings,
                UnitCommandView& view, UnitCommandResult& result);
// How a station's slot found its unit gone.
enum class Departure { Gone, PortFailed, Stopped };

// Resets the unit about every arrival.probeMs until it has not answered
// for goneAfterMs (Gone), the port fails (PortFailed), or keepWaiting says
// to wait no more (Stopped).
Departure AwaitDeparture(StationLink& station, const UnitCommandSettings& settings, int goneAfterMs);

// The blocks that hold length bytes from address on.
uint64_t BlocksCovering(uint32_t address, uint64_t length);
// The blocks covering length bytes from address on, into read.
void ReadUnit(StationLink& station, uint32_t address, uint64_t length, const UnitCommandSettings& settings,
              UnitCommandView& view, UnitCommandResult& result, BlockLayout* read);

}  // namespace qbxflash
