#include "station/rack_lines.h"

#include <cmath>
#include <cstdio>

#include "formats/block.h"
#include "station/decimal_text.h"
#include "station/json_line.h"
#include "station/progress_line.h"

namespace qbxflash {

namespace {

// Each character stands for 5 percent.
constexpr size_t kBarWidth = 20;
constexpr size_t kPhaseWidth = 9;  // "handshake", "verifying"

// Never cuts: text longer than width comes back whole and pushes the columns after it to the
// right.
std::string Padded(std::string_view text, size_t width) {
  std::string padded(text);
  if (padded.size() < width) padded.append(width - padded.size(), ' ');
  return padded;
}

// Holds the count at the total. Bar relies on this: a larger count would make kBarWidth - filled
// wrap around to a huge size.
uint64_t DoneOf(const UnitProgress& progress) {
  return progress.blocksDone < progress.blocksTotal ? progress.blocksDone : progress.blocksTotal;
}

// Rounds down, so the last '#' appears when all blocks are done: 18 of 40 gives 18 * 20 / 40 = 9
// filled. A total of 0 shows a full bar, in step with PercentText's 100.
std::string Bar(const UnitProgress& progress) {
  const uint64_t total = progress.blocksTotal;
  const size_t filled = total == 0 ? kBarWidth : static_cast<size_t>(DoneOf(progress) * kBarWidth / total);
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
}

// Written as !(x > 0) so that a NaN time also ends here, not in the division.
std::string Rate(const UnitProgress& progress) {
  if (progress.blocksDone == 0 || !(progress.elapsedSeconds > 0)) return "-- KB/s";
  const double rate = static_cast<double>(progress.blocksDone * kBlockSize) / progress.elapsedSeconds;
  if (rate < 1e6) return FixedDecimal(rate / 1000, 1) + " KB/s";
  return FixedDecimal(rate / 1e6, 1) + " MB/s";
}

std::string Seconds(double seconds) { return FixedDecimal(seconds < 0 ? 0 : seconds, 1) + " s"; }

}  // namespace

std::string RackUnitLine(std::string_view port, size_t portWidth, const UnitProgress& progress,
                         std::string_view failure) {
  const std::string head = Padded(port, portWidth) + "  ";
  if (progress.phase == UnitPhase::Failed) return head + "failed: " + std::string(failure);
  if (progress.phase == UnitPhase::Waiting) return head + "waiting for a unit";
  if (progress.phase == UnitPhase::Gone) return head + "gone";
  std::string line = head + Padded(PhaseName(progress.phase), kPhaseWidth) + "  " + Bar(progress) + " " +
                     PercentText(DoneOf(progress), progress.blocksTotal) + "  " + Rate(progress);
  if (progress.phase == UnitPhase::Done) line += "  " + Seconds(progress.elapsedSeconds);
  return line;
}

std::string RackEndLine(std::string_view port, const UnitProgress& progress, std::string_view failure) {
  const std::string head = std::string(port) + ": ";
  if (progress.phase == UnitPhase::Failed) return head + "failed: " + std::string(failure);
  return head + "done: " + BlockCount(progress.blocksDone) + " in " + Seconds(progress.elapsedSeconds);
}

std::string RackUnitResultText(StationFlow flow, std::string_view port, const StationCounts& counts,
                               UnitEnding ending, double seconds, uint64_t done) {
  return std::string(port) + ": " + ResultText(flow, counts, ending, seconds, done);
}

std::string StationHeaderText(uint64_t done, uint64_t failed, double seconds, bool ending) {
  const uint64_t units = done + failed;
  std::string text = "Station: " + std::to_string(done) + " done, " + std::to_string(failed) + " failed";
  if (units != 0)
    text += ", yield " + FixedDecimal(100.0 * static_cast<double>(done) / static_cast<double>(units), 1) +
            " %";
  if (seconds >= 1 && units != 0) {
    text += ", " + FixedDecimal(static_cast<double>(units) * 3600.0 / seconds, 1) + " units/h";
  }
  const auto whole = static_cast<uint64_t>(seconds < 0 ? 0 : seconds);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                static_cast<unsigned long long>(whole / 60 % 60),
                static_cast<unsigned long long>(whole % 60));
  text += std::string(", ") + clock;
  if (ending) text += "; ending: the units at work finish";
  return text;
}

// failedPorts must hold no more entries than units, as the subtraction is unsigned.
std::string RackTotalText(size_t units, const std::vector<std::string>& failedPorts, double seconds) {
  std::string text = std::to_string(units) + " units: " + std::to_string(units - failedPorts.size()) +
                     " done, " + std::to_string(failedPorts.size()) + " failed";
  if (!failedPorts.empty()) {
    text += " (";
    for (size_t i = 0; i < failedPorts.size(); ++i) text += (i == 0 ? "" : ", ") + failedPorts[i];
    text += ")";
  }
  return text + " in " + Seconds(seconds) + ".";
}

std::string RackResultEvent(size_t units, const std::vector<std::string>& failedPorts, int status,
                            double seconds, std::string_view reason) {
  JsonLine line;
  AddString(line, "event", "result");
  AddBool(line, "ok", failedPorts.empty() && status == 0);
  AddSigned(line, "status", status);
  AddUnsigned(line, "units", units);
  AddUnsigned(line, "ok_units", units - failedPorts.size());
  AddStringList(line, "failed_units", failedPorts);
  AddDouble(line, "seconds", seconds);
  AddString(line, "reason", reason);
  return JsonText(line);
}

}  // namespace qbxflash
