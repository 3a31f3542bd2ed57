/*
 * Stamps events and passes them on; AddSink takes no lock, so it must not overlap TellEvent.
 */
#include "station/event_outlet.h"

#include <utility>

namespace qbxflash {

void AddSink(EventOutlet& outlet, EventSink sink) { outlet.sinks.push_back(sink); }

void TellEvent(EventOutlet& outlet, StationEvent event) {
  const std::lock_guard<std::mutex> hold(outlet.lock);
  // A Progress takes no number, leaving no gaps in the ids.
  if (event.kind != EventKind::Progress) {
    event.time = std::chrono::system_clock::now();
    event.sequence = ++outlet.plant.sequence;
  }
  for (const EventSink& sink : outlet.sinks) sink.tell(sink.context, event);
}

}  // namespace qbxflash
