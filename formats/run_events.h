#pragma once
// What the programming run's reading has to say as it goes: the grid
// reader's bad digits and the record types it stops at, and the block
// assembly's refusal of a stretch off a block boundary. The run shows them
// on the console; the check puts them to the lines of the file.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qbxflash {

enum class RunEventKind : uint8_t {
  BadHighDigit,       // the first character of a pair is no hex digit
  BadLowDigit,        // the second one
  EndRecord,          // S5, S7, S8 or S9: the reading stops
  UnexpectedRecord,   // any other type but S1, S2, S3: the reading stops
  MisalignedStretch,  // a stretch of data that does not begin on a block boundary
};

struct RunEvent {
  RunEventKind kind = RunEventKind::BadHighDigit;
  char digit = 0;                    // the bad digit
  std::array<char, 2> recordType{};  // the two type characters as read
  uint32_t address = 0;              // where the misaligned stretch begins
  bool firstStretch = false;         // it is the file's first stretch
};

struct RunEventSink {
  void* context = nullptr;
  void (*report)(void* context, const RunEvent& event) = nullptr;
};

// The console lines the run shows for the event, as the unit's operators
// know them ("Nib1 not valid:  G", "S8 record detected.  Download complete.").
std::vector<std::string> RunEventLines(const RunEvent& event);

}  // namespace qbxflash
