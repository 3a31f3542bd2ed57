#pragma once
// ELF files written byte by byte, of either class and byte order, for the
// tests, the fuzz corpus and the benchmarks: the host's own tools make
// only the host's kind. Just what a firmware reader looks at: the ELF
// header, the program headers right after it, then each segment's bytes in
// turn; no sections.
#include <cstdint>
#include <string>
#include <vector>

namespace qbxflash::elf_builder {

constexpr uint32_t kLoad = 1;         // PT_LOAD
constexpr uint32_t kNote = 4;         // PT_NOTE
constexpr uint32_t kReadExecute = 5;  // PF_R | PF_X
constexpr uint32_t kReadWrite = 6;    // PF_R | PF_W

struct Segment {
  uint64_t physical = 0;
  uint64_t virtualAddress = 0;
  std::string bytes;  // in the file
  uint32_t type = kLoad;
  uint32_t flags = kReadExecute;
  uint64_t memoryExtra = 0;   // memory beyond the file's bytes (.bss)
  uint64_t claimedExtra = 0;  // file bytes the header claims beyond those written
};

struct Layout {
  bool wide = false;  // 64-bit
  bool bigEndian = false;
  uint64_t entry = 0;
  std::vector<Segment> segments;
};

struct Writer {
  bool bigEndian = false;
  std::string out;
  void Put(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
      out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
  }
};

inline std::string Build(const Layout& layout) {
  const int word = layout.wide ? 8 : 4;
  const uint64_t headerBytes = layout.wide ? 64 : 52;
  const uint64_t phBytes = layout.wide ? 56 : 32;
  Writer w{layout.bigEndian, {}};
  w.out = std::string(
      "\x7f"
      "ELF",
      4);
  w.out.push_back(static_cast<char>(layout.wide ? 2 : 1));       // EI_CLASS
  w.out.push_back(static_cast<char>(layout.bigEndian ? 2 : 1));  // EI_DATA
  w.out.push_back(1);                                            // EI_VERSION
  w.out.append(9, '\0');
  w.Put(2, 2);  // ET_EXEC
  w.Put(0, 2);  // EM_NONE
  w.Put(1, 4);  // EV_CURRENT
  w.Put(layout.entry, word);
  w.Put(layout.segments.empty() ? 0 : headerBytes, word);  // e_phoff
  w.Put(0, word);                                          // e_shoff
  w.Put(0, 4);
  w.Put(headerBytes, 2);
  w.Put(phBytes, 2);
  w.Put(layout.segments.size(), 2);
  w.Put(layout.wide ? 64 : 40, 2);  // e_shentsize
  w.Put(0, 2);
  w.Put(0, 2);
  uint64_t offset = headerBytes + phBytes * layout.segments.size();
  for (const Segment& s : layout.segments) {
    const uint64_t fileBytes = s.bytes.size() + s.claimedExtra;
    const uint64_t memoryBytes = fileBytes + s.memoryExtra;
    w.Put(s.type, 4);
    if (layout.wide) w.Put(s.flags, 4);
    w.Put(offset, word);
    w.Put(s.virtualAddress, word);
    w.Put(s.physical, word);
    w.Put(fileBytes, word);
    w.Put(memoryBytes, word);
    if (!layout.wide) w.Put(s.flags, 4);
    w.Put(1, word);  // p_align
    offset += s.bytes.size();
  }
  for (const Segment& s : layout.segments) w.out += s.bytes;
  return w.out;
}

}  // namespace qbxflash::elf_builder
