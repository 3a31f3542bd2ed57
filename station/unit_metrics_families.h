#pragma once
// The metric families of the metrics file, shared by its writer and its
// reader, so that what one writes is what the other takes back.
#include <array>
#include <cstdint>
#include <string>

#include "station/unit_metrics.h"

namespace qbxflash {

struct MetricsFamily {
  const char* name;
  const char* type;
  const char* help;
};

struct MetricsCounter {
  MetricsFamily family;
  uint64_t UnitSeries::*field;
};

inline constexpr std::array<MetricsCounter, 4> kMetricsCounters = {{
    {{"qbxflash_units_done_total", "counter", "Units whose write, verify or read ended well."},
     &UnitSeries::done},
    {{"qbxflash_units_failed_total", "counter", "Units whose write, verify or read failed."},
     &UnitSeries::failed},
    {{"qbxflash_blocks_programmed_total", "counter", "Blocks programmed into a unit's FLASH."},
     &UnitSeries::programmed},
    {{"qbxflash_retries_total", "counter", "Tries of a block after its first."}, &UnitSeries::retries},
}};

inline constexpr MetricsFamily kUnitSecondsFamily = {"qbxflash_unit_seconds", "histogram",
                                                     "Seconds a unit took, from its start to its end."};

// A bucket's le label: "1", "600", "+Inf" for the last.
inline std::string BucketBoundText(size_t bucket) {
  return bucket < kUnitSecondsBounds.size() ? std::to_string(kUnitSecondsBounds[bucket]) : "+Inf";
}

}  // namespace qbxflash
