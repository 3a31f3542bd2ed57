#pragma once
// ELF files as a firmware build's linker writes them, read with libelf:
// the program headers, and the bytes of the segments that are loaded. Only
// the headers are held; a segment's bytes are read from its offset a chunk
// at a time and handed on as data pieces, so a large image costs no more
// than the blocks it fills.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/data_records.h"
#include "formats/firmware_format.h"

namespace qbxflash {

struct ElfSegment {
  uint64_t line = 0;  // its program header's number, from 1: where findings place it
  uint32_t type = 0;  // PT_LOAD, ...
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t physical = 0;
  uint64_t virtualAddress = 0;
  uint64_t fileBytes = 0;
  uint64_t memoryBytes = 0;
};

struct ElfHeaders {
  bool wide = false;         // 64-bit
  bool bigEndian = false;    // most significant byte first
  bool relocatable = false;  // an object file, not linked yet (ET_REL)
  uint64_t entry = 0;
  std::vector<ElfSegment> segments;  // every program header, in the file's order
  // Every loaded segment's physical address is 0, as some linkers leave
  // it: the segments go to their virtual addresses instead.
  bool atVirtual = false;
};

// False, with libelf's reason in why, when the input is no ELF file libelf
// can read or its program headers cannot be read.
bool ReadElfHeaders(const FirmwareInput& input, ElfHeaders* headers, std::string* why);

// A PT_LOAD segment with bytes in the file: its bytes are programmed.
bool IsLoaded(const ElfSegment& segment);
// Where a loaded segment's first byte goes.
uint64_t PlacedAt(const ElfHeaders& headers, const ElfSegment& segment);

// Hands the segment's bytes to sink in pieces of 1 to 255 from address on
// (which the caller has seen to stay within 32 bits), with its line. False
// when the input could not be read (-1) or ends before the segment does.
bool FeedElfSegment(const FirmwareInput& input, const ElfSegment& segment, uint32_t address, DataSink sink);

// "LOAD", "DYNAMIC", ...; "0x70000003" for a type without a name here.
std::string ElfSegmentTypeName(uint32_t type);
// "R-X"
std::string ElfFlagsText(uint32_t flags);

}  // namespace qbxflash
