#pragma once
// The one place a command's event becomes the API's: every field the
// caller sees is taken from the event the command words tell, and its
// JSON line is theirs, so the two cannot drift apart.
#include "qbxflash/qbxflash.h"
#include "station/plant_fields.h"
#include "station/station_event.h"

namespace qbxflash {

Event PublicEventOf(const StationEvent& event, const PlantFields& plant);

// The API's result of a command's result event.
Result PublicResultOf(const StationEvent& event);

}  // namespace qbxflash
