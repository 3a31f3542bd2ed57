/*
 * Keeps one time cursor per direction, each moving on by a byte time per byte and catching up with
 * the present after an idle gap.
 */
#include "sim/line_pacing.h"

#include <algorithm>

namespace qbxsim {

namespace {
constexpr Nanos kBitsPerByte = 10;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
}  // namespace

LinePacing MakeLinePacing(long baud) {
  LinePacing line;
  // Adding half the divisor rounds to the nearest nanosecond: 115200 baud gives 86806, where plain
  // division would give 86805.
  if (baud > 0) line.byteTime = (kBitsPerByte * kNanosPerSecond + baud / 2) / baud;
  return line;
}

Nanos PaceArrival(LinePacing& line, Nanos readAt) {
  line.lastArrival = std::max(line.lastArrival, readAt) + line.byteTime;
  return line.lastArrival;
}

Nanos PaceDeparture(LinePacing& line, Nanos queuedAt, std::size_t size) {
  const Nanos start = std::max(line.lastDeparture, queuedAt);
  line.lastDeparture = start + static_cast<Nanos>(size) * line.byteTime;
  return start;
}

std::size_t BytesDeparted(const LinePacing& line, Nanos start, std::size_t size, Nanos now) {
  // With no line model the division below would be by zero.
  if (line.byteTime == 0) return size;
  if (now < start) return 0;
  return static_cast<std::size_t>(std::min<Nanos>(static_cast<Nanos>(size), (now - start) / line.byteTime));
}

Nanos DepartureOf(const LinePacing& line, Nanos start, std::size_t k) {
  return start + static_cast<Nanos>(k + 1) * line.byteTime;
}

}  // namespace qbxsim
