#pragma once
// What a command word tells, as a value: made once where it happens and
// handed to every sink the command chose (the plain lines, the JSON lines,
// the progress line or the rack's display, the report, a plant's broker,
// the metrics file). Each sink takes what it needs and writes it its way.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "station/plant_fields.h"
#include "station/station_events.h"
#include "station/unit_progress.h"

namespace qbxflash {

enum class EventKind {
  Start,     // a unit's command begins: the file, the port, the rate
  Unit,      // its handshakes are done
  Block,     // one block's outcome
  Progress,  // its phase and blocks done, for the displays only: no line, no id
  Result,    // a unit's end; for a unit alone also the command's
  Total,     // the end of a command over several units
  Gone,      // a station's unit has left its slot
};

struct StationEvent {
  EventKind kind = EventKind::Start;
  StationFlow flow = StationFlow::Write;
  std::string port;      // the unit's port as the command line names it; "" for a total
  std::string device;    // the device it stands for
  size_t unit = 0;       // the unit's place among the command's units
  size_t units = 1;      // how many units the command serves
  bool station = false;  // a station's slot: every event names its port
  std::string serial;    // the serial number the unit got, as written; "" for none
  // Stamped by the outlet, in the order the events leave it; Progress has
  // neither.
  std::chrono::system_clock::time_point time{};
  uint64_t sequence = 0;

  // Start: what runs where.
  std::string file;  // read: OUT
  long baud = 0;
  uint64_t blocks = 0;
  bool dryRun = false;
  // Unit.
  bool alreadyInProgramMode = false;
  // Block.
  uint32_t address = 0;
  BlockAction action = BlockAction::Programmed;
  unsigned attempts = 0;
  std::string why;  // what was wrong with a try
  // Progress.
  UnitProgress progress{};
  // Result and Total.
  StationCounts counts{};
  int status = 0;
  double seconds = 0;
  uint64_t done = 0;   // blocks gone through
  bool begun = false;  // the command got as far as its start: a plain end line belongs
  std::string reason;  // what went wrong, as the JSON and the report say it; "" when ok
  // A failure of the unit's own that no line on standard error has told yet.
  std::string failure;
  std::vector<uint32_t> written;
  std::vector<uint32_t> wouldWrite;
  std::chrono::system_clock::time_point unitStarted{};
  std::string fileSha256;                // the command's end: the file written or verified, or OUT
  std::vector<std::string> failedPorts;  // Total
};

// Whether the event tells a unit among several, whose lines name its port.
inline bool OneOfSeveral(const StationEvent& event) { return event.units > 1 || event.station; }
inline bool Ok(const StationEvent& event) { return event.status == 0; }

// The event's JSON line, without a line end, the plant's fields closing it;
// "" for Progress, which has none.
std::string EventJson(const StationEvent& event, const PlantFields& plant);
// Its line's "event": a rack's total is a result too; "" for Progress.
const char* EventName(EventKind kind);

// Where events go: each sink's context and its one operation.
struct EventSink {
  void* context = nullptr;
  void (*tell)(void* context, const StationEvent& event) = nullptr;
};

}  // namespace qbxflash
