#pragma once
// The units a station has served, as a Prometheus textfile collector (the
// node exporter's --collector.textfile.directory) reads them: counters of
// units done and failed, blocks programmed and retries, and a histogram of
// a unit's seconds, one series per station and port. The counters only ever
// go up: each command starts from what the commands before it wrote to the
// same file, and the file is replaced whole after every unit, so the
// collector never reads half of it.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace qbxflash {

// The upper bounds of the histogram's buckets in seconds, for units that
// take from a second to ten minutes; +Inf follows them.
inline constexpr std::array<int, 10> kUnitSecondsBounds = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600};

struct UnitSeries {
  uint64_t done = 0;  // units that ended well
  uint64_t failed = 0;
  uint64_t programmed = 0;  // blocks
  uint64_t retries = 0;
  // Units per bucket, each counted once, in the first bucket that holds
  // it; the last one is +Inf's. The text makes them cumulative.
  std::array<uint64_t, kUnitSecondsBounds.size() + 1> inBucket{};
  // In whole milliseconds, so that a sum read back and added to is the
  // sum written, with no drift of binary fractions over many commands.
  uint64_t millisecondsSum = 0;
};

struct UnitMetrics {
  // Keyed by station, then port.
  std::map<std::pair<std::string, std::string>, UnitSeries> series;
};

// One unit that ended: ok or not, the blocks it programmed, its retries
// and how long it took. A negative or non-finite time counts as 0.
void CountUnit(UnitMetrics& metrics, const std::string& station, const std::string& port, bool ok,
               uint64_t programmed, uint64_t retries, double seconds);

// Every unit of from added to into, series by series.
void AddMetrics(UnitMetrics& into, const UnitMetrics& from);

// The metrics in the Prometheus text exposition format (version 0.0.4),
// each family with its HELP and TYPE lines even when no unit is counted.
std::string MetricsText(const UnitMetrics& metrics);

// What an earlier command wrote to path, added to *metrics. True, with
// nothing added, when nothing is there. False, with why, for anything this
// program did not write whole: another program's metrics, a file cut short,
// a FIFO or device, a link another user planted; *metrics is then as it was.
bool LoadEarlierMetrics(const std::string& path, UnitMetrics* metrics, std::string* why);

// Replaces path with the metrics' text, whole or not at all: a temporary
// file beside it, synced and renamed over it, then the folder synced. A new
// file is made readable to all (0644) whatever the umask, for a collector
// that runs as a user of its own; an earlier file's mode and owner are kept.
// Refused like a report: what is not a regular file, or a link to one, and
// a link another user planted. False, with why, when path is not replaced.
bool WriteMetricsFile(const std::string& path, const UnitMetrics& metrics, std::string* why);

// Where path's metrics are written: path, or the regular file its link leads
// to; "" with why when it is refused.
std::string MetricsTarget(const std::string& path, std::string* why);

// For commands that share one file, each adding its units as they end:
// takes the file's lock, reads what is there, adds added and replaces the
// file, so that no command's units are lost to another's write and no
// counter goes down. The lock is a file of the caller's own beside path
// (".NAME.lock", mode 0600, left there), held only for the read and the
// write. A file there that is not one this program wrote is counted from
// zero, and *warning says why; so does a lock that cannot be had, the
// update then going ahead without it. False, with why, when path is not
// replaced (as for WriteMetricsFile), or when an ending signal came while
// another command held the lock.
bool AddToMetricsFile(const std::string& path, const UnitMetrics& added, std::string* warning,
                      std::string* why);

}  // namespace qbxflash
