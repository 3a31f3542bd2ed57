// Reading back the metrics file an earlier command wrote: only the text
// MetricsText makes, whole, is taken; anything else is refused with the
// line that shows it, since counting on from a misread file would make a
// counter go down or jump.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/visible_text.h"
#include "platform/regular_file.h"
#include "station/unit_metrics.h"
#include "station/unit_metrics_families.h"

namespace qbxflash {

namespace {

// Thousands of ports; a larger file is not one this program wrote.
constexpr size_t kMostBytes = 16 << 20;
constexpr size_t kBuckets = kUnitSecondsBounds.size() + 1;
constexpr size_t kFamilies = kMetricsCounters.size() + 1;
constexpr size_t kHistogramFamily = kMetricsCounters.size();

using SeriesKey = std::pair<std::string, std::string>;

struct ReadSeries {
  UnitSeries series;
  std::array<uint64_t, kBuckets> belowOrAt{};  // as the file gives them, cumulative
  uint64_t count = 0;
  // One bit for each sample of the series: the counters, the buckets, the
  // sum and the count.
  uint32_t seen = 0;
};

constexpr size_t kSumBit = kMetricsCounters.size() + kBuckets;
constexpr size_t kCountBit = kSumBit + 1;
constexpr uint32_t kAllSeen = (1U << (kCountBit + 1)) - 1;

struct Reading {
  std::map<SeriesKey, ReadSeries> series;
  uint32_t typesSeen = 0;
  size_t family = kFamilies;  // the family whose TYPE line came last
  size_t line = 0;
  std::string why;
};

bool Untaken(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool Fails(Reading& reading, const std::string& why) {
  reading.why = "line " + std::to_string(reading.line) + ": " + why;
  return false;
}

bool ReadAll(int fd, std::string* text, std::string* why) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text->append(buffer, static_cast<size_t>(got));
    if (text->size() > kMostBytes) {
      *why = "it is larger than any metrics file qbxflash writes";
      return false;
    }
  }
}

// A count as MetricsText writes it: decimal digits, no sign.
bool ParseCount(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// Seconds with three decimals, as milliseconds.
bool ParseSum(std::string_view text, uint64_t* milliseconds) {
  const size_t point = text.find('.');
  uint64_t whole = 0;
  uint64_t fraction = 0;
  if (point == std::string_view::npos || text.size() - point != 4 ||
      !ParseCount(text.substr(0, point), &whole) || !ParseCount(text.substr(point + 1), &fraction) ||
      whole > UINT64_MAX / 1000 - 1) {
    return false;
  }
  *milliseconds = whole * 1000 + fraction;
  return true;
}

// The labels between { and }, in their order, unescaped.
bool ParseLabels(std::string_view text, std::vector<std::pair<std::string, std::string>>* labels) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t equals = text.find("=\"", at);
    if (equals == std::string_view::npos) return false;
    std::string value;
    size_t i = equals + 2;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] != '\\') {
        value += text[i];
        continue;
      }
      if (++i == text.size()) return false;
      if (text[i] == 'n') {
        value += '\n';
      } else if (text[i] == '\\' || text[i] == '"') {
        value += text[i];
      } else {
        return false;
      }
    }
    if (i == text.size()) return false;
    labels->emplace_back(std::string(text.substr(at, equals - at)), value);
    at = i + 1;
    if (at < text.size() && text[at++] != ',') return false;
  }
  return true;
}

// Which sample of a series name is: its bit in ReadSeries::seen and its
// family, or false for a name this program does not write.
bool SampleOf(std::string_view name, size_t* bit, size_t* family) {
  for (size_t i = 0; i < kMetricsCounters.size(); ++i) {
    if (name == kMetricsCounters[i].family.name) {
      *bit = i;
      *family = i;
      return true;
    }
  }
  const std::string histogram = kUnitSecondsFamily.name;
  *family = kHistogramFamily;
  if (name == histogram + "_bucket") {
    *bit = kMetricsCounters.size();  // the bucket's own bit follows from its le
  } else if (name == histogram + "_sum") {
    *bit = kSumBit;
  } else if (name == histogram + "_count") {
    *bit = kCountBit;
  } else {
    return false;
  }
  return true;
}

bool BucketOfBound(const std::string& bound, size_t* bucket) {
  for (size_t i = 0; i < kBuckets; ++i) {
    if (bound == BucketBoundText(i)) {
      *bucket = i;
      return true;
    }
  }
  return false;
}

bool TakeValue(Reading& reading, ReadSeries& series, size_t bit, std::string_view value) {
  bool parsed = false;
  if (bit < kMetricsCounters.size()) {
    parsed = ParseCount(value, &(series.series.*kMetricsCounters[bit].field));
  } else if (bit == kSumBit) {
    parsed = ParseSum(value, &series.series.millisecondsSum);
  } else if (bit == kCountBit) {
    parsed = ParseCount(value, &series.count);
  } else {
    parsed = ParseCount(value, &series.belowOrAt[bit - kMetricsCounters.size()]);
  }
  return parsed || Fails(reading, "the value " + VisibleText(value) + " is not one qbxflash writes");
}

bool TakeSample(Reading& reading, std::string_view line) {
  const size_t open = line.find('{');
  const size_t close = line.rfind("} ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return Fails(reading, "not a sample as qbxflash writes one");
  }
  const std::string_view name = line.substr(0, open);
  size_t bit = 0;
  size_t family = 0;
  if (!SampleOf(name, &bit, &family)) {
    return Fails(reading, "not a metric qbxflash writes (" + VisibleText(name) + ")");
  }
  if (family != reading.family) return Fails(reading, "a sample away from its family's TYPE line");
  std::vector<std::pair<std::string, std::string>> labels;
  const bool bucket = bit == kMetricsCounters.size();
  size_t index = 0;
  if (!ParseLabels(line.substr(open + 1, close - open - 1), &labels) || labels.size() != (bucket ? 3U : 2U) ||
      labels[0].first != "station" || labels[1].first != "port" ||
      (bucket && (labels[2].first != "le" || !BucketOfBound(labels[2].second, &index)))) {
    return Fails(reading, "not the labels qbxflash writes");
  }
  bit += index;
  ReadSeries& series = reading.series[{labels[0].second, labels[1].second}];
  if ((series.seen & (1U << bit)) != 0) return Fails(reading, "a sample given twice");
  series.seen |= 1U << bit;
  return TakeValue(reading, series, bit, line.substr(close + 2));
}

std::string TypeLine(const MetricsFamily& family) {
  return std::string("# TYPE ") + family.name + " " + family.type;
}

const MetricsFamily& FamilyAt(size_t family) {
  return family < kMetricsCounters.size() ? kMetricsCounters[family].family : kUnitSecondsFamily;
}

bool TakeComment(Reading& reading, std::string_view line) {
  for (size_t family = 0; family < kFamilies; ++family) {
    if (line == TypeLine(FamilyAt(family))) {
      if ((reading.typesSeen & (1U << family)) != 0) return Fails(reading, "a family's TYPE given twice");
      reading.typesSeen |= 1U << family;
      reading.family = family;
      return true;
    }
    const std::string help = std::string("# HELP ") + FamilyAt(family).name + " ";
    if (line.substr(0, help.size()) == help) return true;
  }
  return Fails(reading, "not a comment qbxflash writes");
}

bool TakeLine(Reading& reading, std::string_view line) {
  if (line.empty()) return Fails(reading, "an empty line");
  return line[0] == '#' ? TakeComment(reading, line) : TakeSample(reading, line);
}

// Every series whole, its buckets rising to its count, the count that of
// its units done and failed: a file cut short, or spliced, fails here.
bool TakeSeries(const SeriesKey& key, ReadSeries& read, std::string* why) {
  const std::string which = "the series of station \"" + VisibleText(key.first) + "\" port \"" +
                            VisibleText(key.second) + "\" ";
  if (read.seen != kAllSeen) return Untaken(why, which + "is not whole");
  uint64_t below = 0;
  for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
    if (read.belowOrAt[bucket] < below) return Untaken(why, which + "has buckets that fall");
    read.series.inBucket[bucket] = read.belowOrAt[bucket] - below;
    below = read.belowOrAt[bucket];
  }
  if (below != read.count || read.count != read.series.done + read.series.failed) {
    return Untaken(why, which + "has counts that disagree");
  }
  return true;
}

bool ReadText(std::string_view text, UnitMetrics* metrics, std::string* why) {
  Reading reading;
  if (text.empty()) return Untaken(why, "it is empty, not a metrics file qbxflash wrote");
  if (text.back() != '\n') return Untaken(why, "it is cut short: its last line has no end");
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    ++reading.line;
    if (!TakeLine(reading, text.substr(at, text.find('\n', at) - at))) return Untaken(why, reading.why);
  }
  if (reading.typesSeen != (1U << kFamilies) - 1) {
    return Untaken(why, "it is cut short: not every family qbxflash writes is in it");
  }
  UnitMetrics loaded;
  for (auto& [key, read] : reading.series) {
    if (!TakeSeries(key, read, why)) return false;
    loaded.series[key] = read.series;
  }
  AddMetrics(*metrics, loaded);
  return true;
}

}  // namespace

bool LoadEarlierMetrics(const std::string& path, UnitMetrics* metrics, std::string* why) {
  const std::string target = MetricsTarget(path, why);
  if (target.empty()) return false;
  const OpenedFile opened = OpenRegularFile(target);
  if (opened.missing) return true;
  if (opened.fd < 0) return Untaken(why, opened.why);
  std::string text;
  const bool read = ReadAll(opened.fd, &text, why);
  close(opened.fd);  // read only: a failed close loses nothing
  return read && ReadText(text, metrics, why);
}

}  // namespace qbxflash
