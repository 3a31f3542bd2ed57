#include "image/srecord_reader.h"

#include <string>

#include "app/run_control.h"
#include "console/console_output.h"
#include "console/characters.h"
#include "image/firmware_file.h"

namespace {

constexpr int kEndOfText = 0x1A;  // Ctrl-Z, the end of a DOS text file

// Every read of the file is one pair; a file that ends inside a record has
// no sensible rest, so running out is fatal.
std::string ReadPair() {
  std::string pair(2, ' ');
  if (ReadFirmwareChars(pair.data(), 2) != 2) FatalError("Input past end of file");
  return pair;
}

uint32_t ReadAddress(int pairs) {
  uint32_t address = 0;
  for (int i = 0; i < pairs; ++i) {
    address = address * 256u + static_cast<uint32_t>(HexPairValue(ReadPair()));
  }
  return address;
}

void AnnounceEndRecord(const std::string& type) {
  if (type == "S8") {
    PrintLine("S8 record detected.  Download complete.");
  } else {
    PrintLine(type + " record detected.");
  }
}

}  // namespace

int16_t HexPairValue(std::string_view pair) {
  int16_t value = 0;
  int high = HexDigitValue(static_cast<unsigned char>(pair[0]));
  if (high >= 0) {
    value += static_cast<int16_t>(high * 16);
  } else {
    PrintLine(std::string("Nib1 not valid:  ") + pair[0]);
  }
  int low = HexDigitValue(static_cast<unsigned char>(pair[1]));
  if (low >= 0) {
    value += static_cast<int16_t>(low);
  } else {
    PrintLine(std::string("Nib0 not valid:  ") + pair[1]);
  }
  return value;
}

int16_t ReadDataByte() { return HexPairValue(ReadPair()); }

RecordHeader ReadRecordHeader() {
  RecordHeader header;
  header.isDataRecord = 1;
  header.recordType = ReadPair();
  header.byteCount = HexPairValue(ReadPair());
  header.bytesLeft = header.byteCount;
  const std::string& type = header.recordType;
  if (type == "S1" || type == "S2" || type == "S3") {
    int addressPairs = type[1] - '0' + 1;
    header.recordAddress = ReadAddress(addressPairs);
    header.bytesLeft = static_cast<int16_t>(header.bytesLeft - (addressPairs + 1));
  } else if (type == "S5" || type == "S7" || type == "S8" || type == "S9") {
    AnnounceEndRecord(type);
    header.isDataRecord = 0;
  } else {
    PrintLine("Unexpected record found.  -- " + type);
    header.isDataRecord = 0;
  }
  return header;
}

void SkipRecordTail() {
  ReadPair();  // the checksum: never computed, never compared
  // The line end of the last line may be missing in part or whole; that is
  // the one place where the file may end short of a pair.
  char lineEnd[2];
  ReadFirmwareChars(lineEnd, 2);
}

bool AtEndOfFile() {
  int next = PeekFirmwareChar();
  return next < 0 || next == kEndOfText;
}
