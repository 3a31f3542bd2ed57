#pragma once
// A unit's line in the station's journal: who, when and where, which
// firmware with which serial number, and how it ended, one flat JSON object
// a plant's tools can read line by line.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/serial_numbers.h"
#include "station/station_events.h"

namespace qbxflash {

struct JournalEntry {
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point finished;
  std::string run;      // the station's run id (plant_fields.h)
  std::string station;  // --station, else the host name
  std::string slot;     // the slot's name, its port when it has none
  std::string port;     // the slot's device
  // With --serial-at: the unit's number, and the bytes as written there
  // (serialBytes, for dec:N and hex:N their text, "000123").
  bool haveSerial = false;
  uint64_t serial = 0;
  SerialFormat serialFormat = SerialFormat::U32le;
  unsigned serialDigits = 0;  // of dec:N and hex:N
  std::vector<uint8_t> serialBytes;
  std::string operatorName;
  std::string workOrder;
  std::string unitId;
  std::string file;
  std::string fileSha256;
  StationCounts counts;
  bool ok = false;
  int status = 0;
  std::string reason;
};

// The line, without a line end. Fields in this order: "started" and
// "finished" (ISO 8601 UTC to the millisecond), "run", "station", "slot",
// "port"; with a serial number "serial" (a JSON number), "serial_format"
// and "serial_text": the ASCII written for dec:N and hex:N, the bytes as
// upper-case hex, first byte first, for the binary formats ("39300000" for
// 12345 as u32le), so that a reader need not know the format to find it in
// a dump of the unit's FLASH; then "operator", "work_order" and "unit_id"
// when given, "file", "file_sha256", the result's counts, "ok", "status"
// and "reason".
std::string JournalLine(const JournalEntry& entry);

}  // namespace qbxflash
