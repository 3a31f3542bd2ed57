#include "station/plain_lines_sink.h"

#include <string>

#include "station/rack_lines.h"

namespace qbxflash {

namespace {

// The command's start: one line for a unit alone, one for all the units
// of a rack (told with the first unit's start).
std::string StartLine(const StationEvent& event) {
  if (event.station) {
    return event.port + ": " + (event.serial.empty() ? "" : "serial " + event.serial + ": ") +
           "a unit: writing " + event.file + ".";
  }
  if (!OneOfSeveral(event)) return StartText(event.flow, event.file, event.port, event.baud, event.blocks);
  if (event.unit != 0) return {};
  return StartText(event.flow, event.file, std::to_string(event.units) + " units", event.baud, event.blocks);
}

// A unit among several names its port on each of its lines, or the lines
// of the units could not be told apart.
std::string BlockLine(const StationEvent& event) {
  std::string text = BlockText(event.address, event.action, event.attempts, event.why);
  if (text.empty() || !OneOfSeveral(event)) return text;
  return event.port + ": " + text;
}

// A command that never began on a unit (its file refused, say) has no
// plain end line: its error on standard error says it all.
std::string ResultLine(const StationEvent& event) {
  const UnitEnding ending = EndingOf(event.status);
  if (event.station && !event.serial.empty()) {
    return RackUnitResultText(event.flow, event.port + ": serial " + event.serial, event.counts, ending,
                              event.seconds, event.done);
  }
  if (OneOfSeveral(event)) {
    return RackUnitResultText(event.flow, event.port, event.counts, ending, event.seconds, event.done);
  }
  if (!event.begun) return {};
  return ResultText(event.flow, event.counts, ending, event.seconds, event.done);
}

std::string LineOf(const StationEvent& event) {
  switch (event.kind) {
    case EventKind::Start: return StartLine(event);
    case EventKind::Block: return BlockLine(event);
    case EventKind::Result: return ResultLine(event);
    case EventKind::Total:
      return event.begun ? RackTotalText(event.units, event.failedPorts, event.seconds) : std::string();
    case EventKind::Gone: return event.port + ": the unit has left its slot.";
    case EventKind::Unit:
    case EventKind::Progress: return {};
  }
  return {};
}

void Tell(void* context, const StationEvent& event) {
  const LineOut& out = static_cast<PlainLines*>(context)->out;
  const std::string line = LineOf(event);
  if (!line.empty()) out.write(out.context, line);
  if (event.kind == EventKind::Start && event.dryRun && !OneOfSeveral(event)) {
    out.write(out.context, "Dry run: nothing is programmed.");
  }
}

}  // namespace

EventSink PlainLinesSink(PlainLines& lines) { return EventSink{&lines, Tell}; }

}  // namespace qbxflash
