#include "station/station_event.h"

#include "station/json_line.h"
#include "station/rack_lines.h"

namespace qbxflash {

namespace {

// A unit alone names its port on its start event only; a unit among
// several on every event, which tells the units apart.
std::string PortField(const StationEvent& event) { return OneOfSeveral(event) ? event.port : std::string(); }

std::string UnstampedJson(const StationEvent& event) {
  switch (event.kind) {
    case EventKind::Start: return StartEvent(event.flow, event.file, event.port, event.baud);
    case EventKind::Unit: return UnitEvent(event.alreadyInProgramMode, PortField(event));
    case EventKind::Block: return BlockEvent(event.address, event.action, event.attempts, PortField(event));
    case EventKind::Progress: return {};
    case EventKind::Result:
      return ResultEvent(event.counts, Ok(event), event.status, event.seconds, event.reason,
                         PortField(event));
    case EventKind::Total:
      return RackResultEvent(event.units, event.failedPorts, event.status, event.seconds, event.reason);
    case EventKind::Gone: {
      JsonLine line;
      AddString(line, "event", "gone");
      AddString(line, "port", event.port);
      return JsonText(line);
    }
  }
  return {};
}

}  // namespace

const char* EventName(EventKind kind) {
  switch (kind) {
    case EventKind::Start: return "start";
    case EventKind::Unit: return "unit";
    case EventKind::Block: return "block";
    case EventKind::Result:
    case EventKind::Total: return "result";
    case EventKind::Gone: return "gone";
    case EventKind::Progress: return "";
  }
  return "";
}

std::string EventJson(const StationEvent& event, const PlantFields& plant) {
  std::string object = UnstampedJson(event);
  if (object.empty()) return object;
  JsonLine line;
  line.text = object.substr(0, object.size() - 1);
  if (!event.serial.empty() && event.kind != EventKind::Total) AddString(line, "serial", event.serial);
  AddStampedFields(line, plant, event.time, event.sequence);
  return JsonText(line);
}

}  // namespace qbxflash
