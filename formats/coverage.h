#pragma once
// The addresses a text's data records cover, as merged stretches, and the
// addresses that more than one record covers. Nothing of the data is held:
// a file whose records come in ascending order, as tools write them, costs
// one stretch a gap, however large its data. Records out of order are
// logged as they come and the log merged whenever it has doubled, so the
// cost stays about the stretches themselves.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbxflash {

struct Span {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive
};

struct Coverage {
  std::vector<Span> spans;  // merged and ascending when settled
  std::vector<Span> again;  // covered twice or more; merged when settled
  bool settled = true;
  size_t mergedSize = 0;       // spans' size after the last merge
  size_t againMergedSize = 0;  // again's
};

// count bytes from address on, 1 to 255, not past 0xFFFFFFFF.
void Cover(Coverage& coverage, uint32_t address, int count);
// Merges what is logged: spans and again ascending, neither overlapping nor
// touching another of its own.
void SettleCoverage(Coverage& coverage);
// Whether the settled again holds an address from first to last.
bool CoveredAgain(const Coverage& coverage, uint32_t first, uint32_t last);
// The addresses the settled spans hold.
uint64_t CoveredBytes(const Coverage& coverage);

}  // namespace qbxflash
