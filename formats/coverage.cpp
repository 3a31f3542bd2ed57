#include "formats/coverage.h"

#include <algorithm>

namespace qbxflash {

namespace {

constexpr size_t kFewestToMerge = 1024;

// Sorts and merges spans in place; the addresses two of them hold go to
// again, when given.
void Merge(std::vector<Span>& spans, std::vector<Span>* again) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 1; i < spans.size(); ++i) {
    Span& into = spans[kept];
    const Span& next = spans[i];
    if (uint64_t{next.first} > uint64_t{into.last} + 1) {
      spans[++kept] = next;
      continue;
    }
    if (again && next.first <= into.last) again->push_back({next.first, std::min(into.last, next.last)});
    into.last = std::max(into.last, next.last);
  }
  if (!spans.empty()) spans.resize(kept + 1);
}

void MergeLog(Coverage& coverage) {
  Merge(coverage.spans, &coverage.again);
  coverage.mergedSize = coverage.spans.size();
  coverage.settled = true;
  if (coverage.again.size() >= 2 * coverage.againMergedSize + kFewestToMerge) {
    Merge(coverage.again, nullptr);
    coverage.againMergedSize = coverage.again.size();
  }
}

}  // namespace

void Cover(Coverage& coverage, uint32_t address, int count) {
  const uint32_t last = address + static_cast<uint32_t>(count - 1);
  std::vector<Span>& spans = coverage.spans;
  if (!spans.empty() && coverage.settled) {
    Span& back = spans.back();
    if (uint64_t{back.last} + 1 == address) {
      back.last = last;
      return;
    }
    if (address <= back.last) coverage.settled = false;
  }
  spans.push_back({address, last});
  if (!coverage.settled && spans.size() >= 2 * coverage.mergedSize + kFewestToMerge) MergeLog(coverage);
}

void SettleCoverage(Coverage& coverage) {
  if (!coverage.settled) MergeLog(coverage);
  Merge(coverage.again, nullptr);
  coverage.againMergedSize = coverage.again.size();
}

bool CoveredAgain(const Coverage& coverage, uint32_t first, uint32_t last) {
  const std::vector<Span>& again = coverage.again;
  // The first span that ends at first or later.
  const auto found = std::lower_bound(again.begin(), again.end(), first,
                                      [](const Span& span, uint32_t address) { return span.last < address; });
  return found != again.end() && found->first <= last;
}

uint64_t CoveredBytes(const Coverage& coverage) {
  uint64_t bytes = 0;
  for (const Span& span : coverage.spans) bytes += uint64_t{span.last} - span.first + 1;
  return bytes;
}

}  // namespace qbxflash
