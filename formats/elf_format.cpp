// The ELF row of the table of formats: a build's linked image as it comes
// from the linker. Each loaded segment (PT_LOAD with bytes in the file) is
// programmed at its physical address, where the linker puts what a start-up
// copies to its run address (initialised data); a file whose loaded
// segments all have physical address 0 places them at their virtual ones.
#include <elf.h>

#include <cstdio>
#include <string>

#include "formats/elf_file.h"
#include "formats/firmware_format.h"
#include "formats/format_table.h"

namespace qbxflash {

namespace {

FormatClaim ClaimElf(const uint8_t* head, size_t count) {
  return count >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F'
             ? FormatClaim::Sure
             : FormatClaim::None;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

void Tell(const FormatReading& reading, FindingKind kind, uint64_t line, std::string text) {
  if (reading.findings.report)
    reading.findings.report(reading.findings.context, Finding{kind, line, std::move(text)});
}

// Why a loaded segment's bytes cannot be programmed; empty when they can.
std::string Refusal(const FormatReading& reading, const ElfHeaders& headers, const ElfSegment& segment) {
  const uint64_t size = reading.input.size;
  if (segment.offset > size || segment.fileBytes > size - segment.offset) {
    return "segment " + std::to_string(segment.line) + "'s " + std::to_string(segment.fileBytes) +
           " bytes from offset " + Hex(segment.offset) + " run past the file's end at " + Hex(size);
  }
  const uint64_t at = PlacedAt(headers, segment);
  if (at > 0xFFFFFFFFu || segment.fileBytes - 1 > 0xFFFFFFFFu - at) {
    return "segment " + std::to_string(segment.line) + "'s " + std::to_string(segment.fileBytes) +
           " bytes at " + Hex(at) + " reach beyond address 0xFFFFFFFF";
  }
  return "";
}

FindingKind RefusalKind(const FormatReading& reading, const ElfSegment& segment) {
  const uint64_t size = reading.input.size;
  return segment.offset > size || segment.fileBytes > size - segment.offset ? FindingKind::Cut
                                                                            : FindingKind::PastTop;
}

std::string Placement(const FormatReading& reading, const ElfHeaders& headers, const ElfSegment& segment) {
  if (segment.type != PT_LOAD) return "not sent: not a loadable segment";
  if (segment.fileBytes == 0) return "not sent: no bytes in the file";
  if (!Refusal(reading, headers, segment).empty()) return "refused";
  const uint64_t at = PlacedAt(headers, segment);
  return "sent at " + Hex(at) + "-" + Hex(at + segment.fileBytes - 1);
}

void TellSegments(const FormatReading& reading, const ElfHeaders& headers) {
  std::vector<std::string>& lines = *reading.checkLines;
  const std::string name = reading.name ? *reading.name : std::string("ELF");
  lines.push_back(
      name + ": ELF " + (headers.wide ? "64" : "32") + "-bit " + (headers.bigEndian ? "big" : "little") +
      "-endian, " + std::to_string(headers.segments.size()) + " program headers; loaded segments placed at " +
      (headers.atVirtual ? "their virtual addresses (every physical one is 0)" : "their physical addresses"));
  for (const ElfSegment& segment : headers.segments) {
    lines.push_back(name + ": segment " + std::to_string(segment.line) + ": " +
                    ElfSegmentTypeName(segment.type) + ", offset " + Hex(segment.offset) + ", physical " +
                    Hex(segment.physical) + ", virtual " + Hex(segment.virtualAddress) + ", " +
                    Hex(segment.fileBytes) + " bytes in the file, " + Hex(segment.memoryBytes) +
                    " in memory, " + ElfFlagsText(segment.flags) + "; " +
                    Placement(reading, headers, segment));
  }
}

// An object file is a common slip: it has sections, but no segments until
// it is linked.
std::string NoDataText(const ElfHeaders& headers) {
  return headers.relocatable
             ? "the file holds no loadable data: it is an object file, not linked into a program"
             : "the file holds no loadable data: no LOAD segment has bytes in the file";
}

uint32_t ReadElf(const FormatReading& reading) {
  ElfHeaders headers;
  std::string why;
  if (!ReadElfHeaders(reading.input, &headers, &why)) {
    Tell(reading, FindingKind::NotARecord, 0, why);
    return 0;
  }
  if (reading.checkLines) TellSegments(reading, headers);
  bool any = false;
  for (const ElfSegment& segment : headers.segments) {
    if (!IsLoaded(segment)) continue;
    any = true;
    const std::string refusal = Refusal(reading, headers, segment);
    if (!refusal.empty()) {
      Tell(reading, RefusalKind(reading, segment), segment.line, refusal);
      continue;
    }
    // A failed read leaves the system's reason to the loader.
    if (!FeedElfSegment(reading.input, segment, static_cast<uint32_t>(PlacedAt(headers, segment)),
                        reading.data))
      return 0;
  }
  if (!any) Tell(reading, FindingKind::NoData, 0, NoDataText(headers));
  return headers.entry <= 0xFFFFFFFFu ? static_cast<uint32_t>(headers.entry) : 0;
}

}  // namespace

extern const FirmwareFormat kElfFormat = {
    "elf", "ELF", ClaimElf, ReadElf, nullptr, false, false, nullptr, "segment", "segment",
};

}  // namespace qbxflash
