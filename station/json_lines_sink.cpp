/*
 * Formats each event as JSON and hands it on at once, keeping nothing between events.
 */
#include "station/json_lines_sink.h"

#include <string>

namespace qbxflash {

namespace {

void Tell(void* context, const StationEvent& event) {
  const JsonLines& lines = *static_cast<JsonLines*>(context);
  // The outlet leaves a Progress without time or number.
  if (event.kind == EventKind::Progress) return;
  lines.out.write(lines.out.context, EventJson(event, *lines.plant));
}

}  // namespace

EventSink JsonLinesSink(JsonLines& lines) { return EventSink{&lines, Tell}; }

}  // namespace qbxflash
