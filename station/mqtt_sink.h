#pragma once
// A plant's broker as a sink of the command's events: each event's JSON
// line published to PREFIX/STATION/PORT/EVENT (a rack's total to
// PREFIX/STATION/result), and each unit's state, retained, at
// PREFIX/STATION/PORT/state, so a dashboard shows every slot as it is now.
// The publisher spools every message before it goes out: nothing here
// waits for the network.
#include <string>
#include <vector>

#include "broker/publisher.h"
#include "station/plant_fields.h"
#include "station/station_event.h"

namespace qbxflash {

struct MqttSink {
  Publisher* publisher = nullptr;
  const PlantFields* plant = nullptr;
  std::string station;                 // as a topic level
  std::vector<std::string> lastState;  // by unit: the state published last
};

// The sink over sink, which must outlive it.
EventSink MqttEventsSink(MqttSink& sink);

}  // namespace qbxflash
