#pragma once
// The fields a plant's collector needs to file an event: when it happened,
// which command run it belongs to, its own id, the station, and who and
// what it was for. They close every JSON event and the report, after the
// event's own fields, so a reader of the older lines finds those unchanged.
#include <chrono>
#include <cstdint>
#include <string>

#include "station/json_line.h"

namespace qbxflash {

struct PlantFields {
  std::string run;      // 32 hex digits, random, one for the whole command
  std::string station;  // --station, else the host name
  std::string operatorName;
  std::string workOrder;
  std::string unitId;
  // The events stamped so far. Not atomic: the events' outlet stamps
  // under its lock, so the ids rise in the order the lines come out.
  uint64_t sequence = 0;
};

// 128 random bits from getrandom(), as 32 lower-case hex digits; "" if the
// kernel gives none.
std::string NewRunId();

// The machine's host name; "localhost" when it has none.
std::string HostName();

// A port as a plant's records name it (a topic level, a metric's label):
// the base name of its device, "ttyUSB0" for /dev/ttyUSB0 and for COM2
// mapped to it.
std::string PortLevel(const std::string& device);

// ISO 8601 in UTC to the millisecond: "2027-01-02T01:15:02.123Z".
std::string IsoUtcMillis(std::chrono::system_clock::time_point time);

// "time", "run", "id" (the run, '-', the next sequence number), "station",
// and the operator, work order and unit id that were given.
void AddPlantFields(JsonLine& line, PlantFields& plant, std::chrono::system_clock::time_point now);

// The same for an event the outlet stamped with its time and its number.
void AddStampedFields(JsonLine& line, const PlantFields& plant, std::chrono::system_clock::time_point time,
                      uint64_t sequence);

}  // namespace qbxflash
