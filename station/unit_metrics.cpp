#include "station/unit_metrics.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/replaced_file.h"
#include "station/unit_metrics_families.h"

namespace qbxflash {

namespace {

// Far beyond any unit, and still far below what a sum of many can hold.
constexpr double kMostSeconds = 1e9;
constexpr mode_t kCollectorReadable = 0644;

uint64_t Milliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<uint64_t>(std::llround(std::fmin(seconds, kMostSeconds) * 1000));
}

size_t BucketOf(uint64_t milliseconds) {
  size_t bucket = 0;
  while (bucket < kUnitSecondsBounds.size() &&
         milliseconds > static_cast<uint64_t>(kUnitSecondsBounds[bucket]) * 1000) {
    ++bucket;
  }
  return bucket;
}

void AppendEscaped(std::string& text, const std::string& value) {
  for (const char c : value) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '"') {
      text += "\\\"";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
}

std::string Labels(const std::pair<std::string, std::string>& key) {
  std::string text = "station=\"";
  AppendEscaped(text, key.first);
  text += "\",port=\"";
  AppendEscaped(text, key.second);
  return text + '"';
}

std::string MillisecondsAsSeconds(uint64_t milliseconds) {
  const std::string fraction = std::to_string(milliseconds % 1000);
  return std::to_string(milliseconds / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

void AppendHeader(std::string& text, const MetricsFamily& family) {
  text += std::string("# HELP ") + family.name + " " + family.help + "\n";
  text += std::string("# TYPE ") + family.name + " " + family.type + "\n";
}

void AppendSample(std::string& text, const std::string& name, const std::string& labels,
                  const std::string& value) {
  text += name + "{" + labels + "} " + value + "\n";
}

void AppendHistogram(std::string& text, const std::string& labels, const UnitSeries& series) {
  const std::string name = kUnitSecondsFamily.name;
  uint64_t below = 0;
  for (size_t bucket = 0; bucket < series.inBucket.size(); ++bucket) {
    below += series.inBucket[bucket];
    AppendSample(text, name + "_bucket", labels + ",le=\"" + BucketBoundText(bucket) + "\"",
                 std::to_string(below));
  }
  AppendSample(text, name + "_sum", labels, MillisecondsAsSeconds(series.millisecondsSum));
  AppendSample(text, name + "_count", labels, std::to_string(below));
}

bool Refused(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool GiveMode(ReplacedFile& file, std::string* why) {
  struct stat earlier {};
  if (stat(file.target.c_str(), &earlier) != 0) {
    return fchmod(file.fd, kCollectorReadable) == 0 ||
           Refused(why, std::string("its mode cannot be set: ") + std::strerror(errno));
  }
  int ownerError = 0;
  if (!GiveModeAndOwner(file, earlier, &ownerError)) {
    return Refused(why, std::string("its mode cannot be kept: ") + std::strerror(errno));
  }
  // An owner that cannot be kept leaves the file the caller's, with the
  // same mode: the collector reads it as before.
  return true;
}

bool WriteAt(const std::string& target, const UnitMetrics& metrics, std::string* why) {
  ReplacedFile file;
  if (!StartReplacing(file, target, "metrics")) {
    return Refused(why, std::string(std::strerror(errno)) + " (no file can be made in its folder " +
                            ReplacementFolder(target) + ")");
  }
  if (!GiveMode(file, why)) {
    AbandonReplacing(file);
    return false;
  }
  if (!WriteReplacing(file, MetricsText(metrics))) {
    const std::string error = std::strerror(errno);
    AbandonReplacing(file);
    return Refused(why, error);
  }
  switch (FinishReplacing(file)) {
    case ReplaceEnd::Done: return true;
    case ReplaceEnd::NotReplaced: return Refused(why, std::strerror(errno));
    case ReplaceEnd::NotSynced:
      return Refused(why, std::string("it is written but may not be on disk yet: ") + std::strerror(errno));
  }
  return false;
}

}  // namespace

void CountUnit(UnitMetrics& metrics, const std::string& station, const std::string& port, bool ok,
               uint64_t programmed, uint64_t retries, double seconds) {
  UnitSeries& series = metrics.series[{station, port}];
  ++(ok ? series.done : series.failed);
  series.programmed += programmed;
  series.retries += retries;
  const uint64_t milliseconds = Milliseconds(seconds);
  ++series.inBucket[BucketOf(milliseconds)];
  series.millisecondsSum += milliseconds;
}

void AddMetrics(UnitMetrics& into, const UnitMetrics& from) {
  for (const auto& [key, added] : from.series) {
    UnitSeries& series = into.series[key];
    for (const MetricsCounter& counter : kMetricsCounters) series.*counter.field += added.*counter.field;
    for (size_t bucket = 0; bucket < series.inBucket.size(); ++bucket) {
      series.inBucket[bucket] += added.inBucket[bucket];
    }
    series.millisecondsSum += added.millisecondsSum;
  }
}

std::string MetricsText(const UnitMetrics& metrics) {
  std::string text;
  for (const MetricsCounter& counter : kMetricsCounters) {
    AppendHeader(text, counter.family);
    for (const auto& [key, series] : metrics.series) {
      AppendSample(text, counter.family.name, Labels(key), std::to_string(series.*counter.field));
    }
  }
  AppendHeader(text, kUnitSecondsFamily);
  for (const auto& [key, series] : metrics.series) AppendHistogram(text, Labels(key), series);
  return text;
}

std::string MetricsTarget(const std::string& path, std::string* why) {
  if (path.empty()) {
    *why = "an empty name names no file";
    return {};
  }
  ReplaceTarget target = ReplaceTargetOf(path);
  if (target.path.empty()) *why = target.why;
  return target.path;
}

bool WriteMetricsFile(const std::string& path, const UnitMetrics& metrics, std::string* why) {
  const std::string target = MetricsTarget(path, why);
  return !target.empty() && WriteAt(target, metrics, why);
}

}  // namespace qbxflash
