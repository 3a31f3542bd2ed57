#pragma once
// What a station keeps of its units besides the events: the serial number
// each gets (from the serial file, written into its image) and the journal
// line each leaves on disk.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/station_command_line.h"
#include "formats/block_layout.h"
#include "formats/coverage.h"
#include "station/plant_fields.h"
#include "station/serial_file.h"
#include "station/serial_numbers.h"
#include "station/station_event.h"
#include "station/unit_journal.h"

namespace qbxflash {

struct StationRecords {
  StationRecords() = default;
  StationRecords(const StationRecords&) = delete;
  StationRecords& operator=(const StationRecords&) = delete;
  bool serials = false;  // --serial-at given
  uint32_t serialAt = 0;
  SerialFormat format = SerialFormat::U32le;
  unsigned digits = 0;
  SerialFile file;
  bool journaling = false;
  Journal journal;
  std::atomic<bool> toldJournalFailure{false};
};

// Reads the serial options (the format; the file's next number, which must
// fit it) and opens the journal (a last line left unfinished by a crash is
// removed, with a note on standard error). False with *why when the station
// cannot start (exit status 2).
bool StartRecords(StationRecords& records, const StationOptions& options, std::string* why);
void StopRecords(StationRecords& records);

// The serial number a unit got: its number, its bytes as written, and
// its text as the unit holds it (dec and hex: its digits; the binary
// formats: the number in decimal).
struct UnitSerial {
  bool given = false;
  uint64_t number = 0;
  std::vector<uint8_t> bytes;
  std::string text;
};

// The next serial number for a unit: taken from the file (never given
// twice), written into a copy of image. False with *why when no number can
// be given (the station then ends).
bool GiveSerial(StationRecords& records, const BlockLayout& image, BlockLayout* unitImage, UnitSerial* serial,
                std::string* why);

// The addresses every unit's serial number takes, added to given (merged,
// ascending): a write that keeps the unit's own bytes beside the file's
// writes the number there as the file's.
void CountSerialAsGiven(const StationRecords& records, std::vector<Span>* given);

// The unit's line in the journal, on disk before the event goes to the
// sinks; a failure is told on standard error once.
void JournalUnit(StationRecords& records, const StationEvent& result, const UnitSerial& serial,
                 const PlantFields& plant, const std::string& file, const std::string& fileSha256);

}  // namespace qbxflash
