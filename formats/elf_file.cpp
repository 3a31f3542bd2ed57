#include "formats/elf_file.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace qbxflash {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kPiece = 255;  // the most a data piece holds

// libelf must be told once which ELF version the program speaks before any
// other call; the descriptors it makes are then each the caller's own.
bool LibelfReady() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

std::string LibelfReason() {
  const char* message = elf_errmsg(-1);
  return message ? message : "libelf gives no reason";
}

// The descriptor, ended however the reading ends.
struct ElfHandle {
  Elf* elf = nullptr;
  std::vector<char> copy;  // an input held in memory, which libelf takes as writable
  ElfHandle() = default;
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  ~ElfHandle() { elf_end(elf); }
};

// ELF_C_READ reads what a call needs when it needs it (the header, then
// the program headers), never the whole file.
Elf* Begin(const FirmwareInput& input, ElfHandle& handle) {
  if (input.fd >= 0) return elf_begin(input.fd, ELF_C_READ, nullptr);
  handle.copy.assign(input.held.begin(), input.held.end());
  return elf_memory(handle.copy.data(), handle.copy.size());
}

ElfSegment SegmentOf(const GElf_Phdr& header, size_t index) {
  ElfSegment segment;
  segment.line = index + 1;
  segment.type = header.p_type;
  segment.flags = header.p_flags;
  segment.offset = header.p_offset;
  segment.physical = header.p_paddr;
  segment.virtualAddress = header.p_vaddr;
  segment.fileBytes = header.p_filesz;
  segment.memoryBytes = header.p_memsz;
  return segment;
}

bool ReadSegments(Elf* elf, ElfHeaders& headers, std::string* why) {
  size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) {
    *why = "its program headers cannot be read: " + LibelfReason();
    return false;
  }
  headers.segments.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr header;
    if (gelf_getphdr(elf, static_cast<int>(i), &header) == nullptr) {
      *why = "program header " + std::to_string(i + 1) + " cannot be read: " + LibelfReason();
      return false;
    }
    headers.segments.push_back(SegmentOf(header, i));
  }
  return true;
}

bool AllPhysicalZero(const std::vector<ElfSegment>& segments) {
  bool any = false;
  for (const ElfSegment& segment : segments) {
    if (!IsLoaded(segment)) continue;
    if (segment.physical != 0) return false;
    any = true;
  }
  return any;
}

}  // namespace

bool ReadElfHeaders(const FirmwareInput& input, ElfHeaders* headers, std::string* why) {
  if (!LibelfReady()) {
    *why = "libelf does not speak this program's ELF version";
    return false;
  }
  ElfHandle handle;
  handle.elf = Begin(input, handle);
  if (handle.elf == nullptr || elf_kind(handle.elf) != ELF_K_ELF) {
    *why = "not an ELF file libelf can read" + (handle.elf ? std::string() : ": " + LibelfReason());
    return false;
  }
  GElf_Ehdr file;
  if (gelf_getehdr(handle.elf, &file) == nullptr) {
    *why = "its ELF header cannot be read: " + LibelfReason();
    return false;
  }
  ElfHeaders read;
  read.wide = file.e_ident[EI_CLASS] == ELFCLASS64;
  read.bigEndian = file.e_ident[EI_DATA] == ELFDATA2MSB;
  read.relocatable = file.e_type == ET_REL;
  read.entry = file.e_entry;
  if (!ReadSegments(handle.elf, read, why)) return false;
  read.atVirtual = AllPhysicalZero(read.segments);
  *headers = std::move(read);
  return true;
}

bool IsLoaded(const ElfSegment& segment) { return segment.type == PT_LOAD && segment.fileBytes > 0; }

uint64_t PlacedAt(const ElfHeaders& headers, const ElfSegment& segment) {
  return headers.atVirtual ? segment.virtualAddress : segment.physical;
}

bool FeedElfSegment(const FirmwareInput& input, const ElfSegment& segment, uint32_t address, DataSink sink) {
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(kChunk, segment.fileBytes)));
  uint64_t done = 0;
  while (done < segment.fileBytes) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunk.size(), segment.fileBytes - done));
    const int64_t got = input.readAt(input.context, segment.offset + done, chunk.data(), wanted);
    if (got <= 0) return false;
    for (int64_t at = 0; at < got; at += kPiece) {
      const int count = static_cast<int>(std::min<int64_t>(kPiece, got - at));
      sink.data(sink.context, segment.line, address + static_cast<uint32_t>(done + static_cast<uint64_t>(at)),
                chunk.data() + at, count);
    }
    done += static_cast<uint64_t>(got);
  }
  return true;
}

std::string ElfSegmentTypeName(uint32_t type) {
  switch (type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_GNU_EH_FRAME: return "GNU_EH_FRAME";
    case PT_GNU_STACK: return "GNU_STACK";
    case PT_GNU_RELRO: return "GNU_RELRO";
    default: break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", type);
  return text;
}

std::string ElfFlagsText(uint32_t flags) {
  return std::string(1, (flags & PF_R) ? 'R' : '-') + ((flags & PF_W) ? 'W' : '-') +
         ((flags & PF_X) ? 'X' : '-');
}

}  // namespace qbxflash
