#include "app/station_records.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/diagnostics.h"
#include "station/given_bytes.h"
#include "station/journal_line.h"
#include "station/serial_image.h"

namespace qbxflash {

namespace {

bool StartSerials(StationRecords& records, const StationOptions& options, std::string* why) {
  if (options.serialFormat.empty() || options.serialFile.empty()) {
    *why = "--serial-at wants --serial-format and --serial-file";
    return false;
  }
  if (!ParseSerialFormat(options.serialFormat, &records.format, &records.digits, why)) {
    *why = "--serial-format: " + *why;
    return false;
  }
  records.serials = true;
  records.serialAt = options.serialAt;
  records.file.path = options.serialFile;
  records.file.startIfMissing = options.serialStart;
  records.file.haveStart = options.serialStartGiven;
  records.file.largest = LargestSerial(records.format, records.digits);
  uint64_t next = 0;
  return PeekNextSerial(records.file, &next, why) && SerialFits(next, records.format, records.digits, why);
}

// The number as the unit holds it, in words a person reads.
std::string SerialText(const StationRecords& records, uint64_t number, const std::vector<uint8_t>& bytes) {
  if (records.format == SerialFormat::Dec || records.format == SerialFormat::Hex) {
    return std::string(bytes.begin(), bytes.end());
  }
  return std::to_string(number);
}

}  // namespace

bool StartRecords(StationRecords& records, const StationOptions& options, std::string* why) {
  if (options.serialGiven && !StartSerials(records, options, why)) return false;
  if (!options.serialGiven && (!options.serialFormat.empty() || !options.serialFile.empty())) {
    *why = "--serial-format and --serial-file are for --serial-at, which is not given";
    return false;
  }
  if (options.journal.empty()) return true;
  std::string note;
  if (!OpenJournal(options.journal, &records.journal, &note, why)) return false;
  if (!note.empty()) Diagnose(note);
  records.journaling = true;
  return true;
}

void StopRecords(StationRecords& records) {
  if (!records.journaling) return;
  std::string why;
  if (!CloseJournal(records.journal, &why)) Diagnose(why);
  records.journaling = false;
}

bool GiveSerial(StationRecords& records, const BlockLayout& image, BlockLayout* unitImage, UnitSerial* serial,
                std::string* why) {
  *serial = UnitSerial{};
  if (TakeSerial(records.file, &serial->number, why) != SerialTake::Taken) return false;
  if (!SerialBytes(serial->number, records.format, records.digits, &serial->bytes, why) ||
      !WithSerial(image, records.serialAt, serial->bytes, unitImage, why)) {
    return false;
  }
  serial->text = SerialText(records, serial->number, serial->bytes);
  serial->given = true;
  return true;
}

void CountSerialAsGiven(const StationRecords& records, std::vector<Span>* given) {
  std::vector<uint8_t> width;  // every number of the format takes as many bytes as 0
  std::string why;
  if (!records.serials || !SerialBytes(0, records.format, records.digits, &width, &why)) return;
  const uint64_t room = (uint64_t{1} << 32) - records.serialAt;  // past it, no unit gets a number
  AddGiven(*given, records.serialAt, static_cast<size_t>(std::min<uint64_t>(width.size(), room)));
}

void JournalUnit(StationRecords& records, const StationEvent& result, const UnitSerial& serial,
                 const PlantFields& plant, const std::string& file, const std::string& fileSha256) {
  if (!records.journaling) return;
  JournalEntry entry;
  entry.started = result.unitStarted;
  entry.finished = std::chrono::system_clock::now();
  entry.run = plant.run;
  entry.station = plant.station;
  entry.slot = result.port;
  entry.port = result.device;
  entry.haveSerial = serial.given;
  entry.serial = serial.number;
  entry.serialFormat = records.format;
  entry.serialDigits = records.digits;
  entry.serialBytes = serial.bytes;
  entry.operatorName = plant.operatorName;
  entry.workOrder = plant.workOrder;
  entry.unitId = plant.unitId;
  entry.file = file;
  entry.fileSha256 = fileSha256;
  entry.counts = result.counts;
  entry.ok = Ok(result);
  entry.status = result.status;
  entry.reason = result.reason;
  std::string why;
  if (AppendJournalLine(records.journal, JournalLine(entry), &why) ||
      records.toldJournalFailure.exchange(true)) {
    return;
  }
  Diagnose(records.journal.path + ": " + why);
}

}  // namespace qbxflash
