#include "formats/findings.h"

namespace qbxflash {

const char* FindingKindNoun(FindingKind kind) {
  switch (kind) {
    case FindingKind::NotARecord: return "lines that are not S-records";
    case FindingKind::BadType: return "unknown record types";
    case FindingKind::BadDigit: return "bad hex digits";
    case FindingKind::Length: return "lines whose length does not match the byte count";
    case FindingKind::ShortCount: return "byte counts too small for the record type";
    case FindingKind::Checksum: return "checksum mismatches";
    case FindingKind::Cut: return "cut records";
    case FindingKind::Count: return "record counts that do not match";
    case FindingKind::AfterEnd: return "records after the end record";
    case FindingKind::PastTop: return "records past the top of the address space";
    case FindingKind::LineEnd: return "lines with LF or CR line ends";
    case FindingKind::Layout: return "layout problems";
    case FindingKind::LowerCase: return "lines with lower-case hex digits";
    case FindingKind::RunStops: return "places where the run stops";
    case FindingKind::RunAborts: return "aborts";
    case FindingKind::RunPastEnd: return "ends past the end of the file";
    case FindingKind::RunByte: return "bytes the run programs differently";
    case FindingKind::RunExtra: return "bytes the run programs where the file has none";
    case FindingKind::RunOutOfStep: return "blocks out of step with the file";
    case FindingKind::RunAgain: return "blocks the run sends again";
    case FindingKind::NotAHexRecord: return "lines that are not Intel HEX records";
    case FindingKind::HexCount: return "byte counts that do not suit the record type";
    case FindingKind::NoData: return "images without data";
    case FindingKind::Overlap: return "records that give earlier records' bytes other values";
    case FindingKind::Note: return "notes";
  }
  return "findings";
}

}  // namespace qbxflash
