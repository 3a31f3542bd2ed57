#pragma once
// The one door a command's events leave by. Units tell from their own
// threads; the outlet stamps each event (its time and its number in the
// run) and hands it to every sink in turn under one lock, so the sinks see
// the events in one order, the order their ids rise in, and no sink is
// entered by two threads at once.
#include <mutex>
#include <vector>

#include "station/plant_fields.h"
#include "station/station_event.h"

namespace qbxflash {

struct EventOutlet {
  EventOutlet() = default;
  EventOutlet(const EventOutlet&) = delete;
  EventOutlet& operator=(const EventOutlet&) = delete;
  std::mutex lock;
  PlantFields plant;  // its sequence counts the events stamped
  std::vector<EventSink> sinks;
};

// Sinks are told in the order they were added: a display that clears its
// line comes before the lines written over it.
void AddSink(EventOutlet& outlet, EventSink sink);

// Stamps event (but a Progress) and tells every sink.
void TellEvent(EventOutlet& outlet, StationEvent event);

}  // namespace qbxflash
