/*
 * Builds the journal's JSON object by appending to one JsonLine, so the order of the calls is the
 * order of the fields. The serial's three fields go in together or not at all, and an empty
 * operator, work order or unit id leaves its key out.
 */
#include "station/journal_line.h"

#include "base/hex_text.h"
#include "station/json_line.h"
#include "station/plant_fields.h"

namespace qbxflash {

namespace {

std::string SerialText(const JournalEntry& entry) {
  // Dec and Hex bytes are already characters; other formats are spelled out in stored order, so
  // 258 as U32le gives "02010000".
  if (entry.serialFormat == SerialFormat::Dec || entry.serialFormat == SerialFormat::Hex)
    return {entry.serialBytes.begin(), entry.serialBytes.end()};
  std::string text;
  for (const uint8_t byte : entry.serialBytes) AppendHexByte(text, byte);
  return text;
}

void AddSerial(JsonLine& line, const JournalEntry& entry) {
  // The flag decides, not the number: a serial of 0 is still written.
  if (!entry.haveSerial) return;
  AddUnsigned(line, "serial", entry.serial);
  AddString(line, "serial_format", SerialFormatName(entry.serialFormat, entry.serialDigits));
  AddString(line, "serial_text", SerialText(entry));
}

void AddGiven(JsonLine& line, const char* key, const std::string& value) {
  if (!value.empty()) AddString(line, key, value);
}

}  // namespace

std::string JournalLine(const JournalEntry& entry) {
  JsonLine line;
  AddString(line, "started", IsoUtcMillis(entry.started));
  AddString(line, "finished", IsoUtcMillis(entry.finished));
  AddString(line, "run", entry.run);
  AddString(line, "station", entry.station);
  AddString(line, "slot", entry.slot);
  AddString(line, "port", entry.port);
  AddSerial(line, entry);
  AddGiven(line, "operator", entry.operatorName);
  AddGiven(line, "work_order", entry.workOrder);
  AddGiven(line, "unit_id", entry.unitId);
  AddString(line, "file", entry.file);
  AddString(line, "file_sha256", entry.fileSha256);
  AddCounts(line, entry.counts);
  AddBool(line, "ok", entry.ok);
  AddSigned(line, "status", entry.status);
  AddString(line, "reason", entry.reason);
  // JsonText returns the closed object, so every field must be added before it.
  return JsonText(line);
}

}  // namespace qbxflash
