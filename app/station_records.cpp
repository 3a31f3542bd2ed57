#include "app/station_records.h"

namespace qbxflash {

bool StartRecords(StationRecords& records, const StationOptions& options, std::string* why) {
  records.serials = options.serialGiven;
  records.journalPath = options.journal;
  if (records.serials || !records.journalPath.empty()) {
    *why = "--serial-at and --journal are not built yet";
    return false;
  }
  return true;
}

void StopRecords(StationRecords&) {}

bool GiveSerial(StationRecords&, const BlockLayout&, BlockLayout*, std::string*, std::string* why) {
  *why = "no serial numbers";
  return false;
}

void JournalUnit(StationRecords&, const StationEvent&, const PlantFields&, const std::string&,
                 const std::string&) {}

}  // namespace qbxflash
