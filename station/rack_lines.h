#pragma once
// The lines of write and verify on several units at once: each unit's line
// on a terminal, the line for a unit that ended, and the command's total.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "station/station_events.h"
#include "station/unit_progress.h"

namespace qbxflash {

// A unit's line on a terminal, its port padded to portWidth:
// "COM2   writing    [#########-----------]  45%  11.2 KB/s", and
// "COM3   failed: the unit did not answer ..." once it has failed.
std::string RackUnitLine(std::string_view port, size_t portWidth, const UnitProgress& progress,
                         std::string_view failure);

// Standard error's line for a unit that ended, where no terminal shows the
// units' lines: "COM2: done: 40 blocks in 3.6 s", "COM3: failed: why".
std::string RackEndLine(std::string_view port, const UnitProgress& progress, std::string_view failure);

// Standard output's line for a unit that ended: the port, then what one
// unit alone would say of itself.
std::string RackUnitResultText(StationFlow flow, std::string_view port, const StationCounts& counts,
                               UnitEnding ending, double seconds, uint64_t done);

// A station's header: "Station: 12 done, 1 failed, yield 92.3 %, 41.5
// units/h, 0:17:32", and "; ending: the units at work finish" once it
// takes no new unit.
std::string StationHeaderText(uint64_t done, uint64_t failed, double seconds, bool ending);

// The command's last line: "4 units: 3 done, 1 failed (COM3) in 5.2 s."
std::string RackTotalText(size_t units, const std::vector<std::string>& failedPorts, double seconds);

// The command's last event: a result with the counts of units, the ports
// that failed and why the command failed ("" when it did not).
std::string RackResultEvent(size_t units, const std::vector<std::string>& failedPorts, int status,
                            double seconds, std::string_view reason);

}  // namespace qbxflash
