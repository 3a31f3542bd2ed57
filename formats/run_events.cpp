#include "formats/run_events.h"

#include "base/hex_text.h"

namespace qbxflash {

namespace {

std::string TypeText(const RunEvent& event) { return {event.recordType[0], event.recordType[1]}; }

std::vector<std::string> EndRecordLines(const RunEvent& event) {
  const std::string type = TypeText(event);
  if (type == "S8") return {"S8 record detected.  Download complete."};
  return {type + " record detected."};
}

// Only the first stretch's report names its address.
std::vector<std::string> MisalignedLines(const RunEvent& event) {
  std::vector<std::string> lines{"Starting address is not an even block."};
  if (event.firstStretch) lines.push_back("Address:  " + FormatHex(event.address));
  return lines;
}

}  // namespace

std::vector<std::string> RunEventLines(const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::BadHighDigit: return {std::string("Nib1 not valid:  ") + event.digit};
    case RunEventKind::BadLowDigit: return {std::string("Nib0 not valid:  ") + event.digit};
    case RunEventKind::EndRecord: return EndRecordLines(event);
    case RunEventKind::UnexpectedRecord: return {"Unexpected record found.  -- " + TypeText(event)};
    case RunEventKind::MisalignedStretch: return MisalignedLines(event);
  }
  return {};
}

}  // namespace qbxflash
