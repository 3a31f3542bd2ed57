/*
 * Checks Coverage against a plain model: one counter for each address of a 64 KiB window. The same
 * generated records go to Cover and to the counters; after SettleCoverage the spans, the addresses
 * given again, the byte total and range queries must agree with the counts.
 */
#include "formats/coverage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qbxflash {

namespace {

// Spans of the addresses where count[address] reaches at least least.
std::vector<std::pair<uint32_t, uint32_t>> SpansOf(const std::vector<int>& count, int least, uint32_t base) {
  // Both ends are inclusive: counts 1, 2, 0, 1 from 0x1000 give 0x1000-0x1001 and 0x1003-0x1003
  // for least 1, but only 0x1001-0x1001 for least 2.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (uint32_t i = 0; i < count.size(); ++i) {
    if (count[i] < least) continue;
    if (!spans.empty() && spans.back().second + 1 == base + i) {
      spans.back().second = base + i;
    } else {
      spans.emplace_back(base + i, base + i);
    }
  }
  return spans;
}

std::vector<std::pair<uint32_t, uint32_t>> SpansOf(const std::vector<Span>& spans) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  pairs.reserve(spans.size());
  for (const Span& span : spans) pairs.emplace_back(span.first, span.last);
  return pairs;
}

// Ascending records, records out of order (enough to be merged on the way)
// and records given again, against a count of every address; the top of
// the address space too.
TEST(CoverageTest, SpansAndAddressesGivenTwiceAsACountOfEveryAddressHasThem) {
  const struct {
    const char* name;
    uint32_t base;
    uint32_t size;
    int records;
    bool ascending;
  } cases[] = {
      {"Ascending", 0x1000, 1 << 16, 3000, true},
      {"OutOfOrder", 0x20000, 1 << 16, 5000, false},
      {"AtTheTop", 0xFFFF0000u, 1 << 16, 3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed seed, restarted for each case, repeats the same records on every run.
    std::mt19937 generator(5);  // 32-bit values
    std::vector<int> count(c.size, 0);
    Coverage coverage;
    uint32_t at = 0;
    for (int r = 0; r < c.records; ++r) {
      const uint32_t length = 1 + static_cast<uint32_t>(generator() % 40);
      // Steps of 0 to 47 against lengths of 1 to 40 let ascending records overlap, touch or leave
      // gaps.
      const uint32_t step = static_cast<uint32_t>(generator() % 48);
      at = c.ascending ? at + step : static_cast<uint32_t>(generator() % (c.size - length));
      if (at + length > c.size) break;
      Cover(coverage, c.base + at, static_cast<int>(length));
      for (uint32_t i = 0; i < length; ++i) ++count[at + i];
    }
    SettleCoverage(coverage);
    EXPECT_EQ(SpansOf(coverage.spans), SpansOf(count, 1, c.base));
    EXPECT_EQ(SpansOf(coverage.again), SpansOf(count, 2, c.base));
    uint64_t covered = 0;
    for (int n : count) covered += n > 0 ? 1 : 0;
    EXPECT_EQ(CoveredBytes(coverage), covered);
    // Windows of nine addresses, seven apart, share two with the next, so no address between them
    // goes unasked.
    for (uint32_t probe = 0; probe + 8 < c.size; probe += 7) {
      bool twice = false;
      for (uint32_t i = probe; i <= probe + 8; ++i) twice = twice || count[i] >= 2;
      ASSERT_EQ(CoveredAgain(coverage, c.base + probe, c.base + probe + 8), twice) << probe;
    }
  }
}

}  // namespace

}  // namespace qbxflash
