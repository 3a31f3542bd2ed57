#include "sim/line_pacing.h"

#include <algorithm>

namespace qbxsim {

namespace {
constexpr Nanos bits_per_byte = 10;
constexpr Nanos nanos_per_second = 1'000'000'000;
}  // namespace

LinePacing make_line_pacing(long baud) {
  LinePacing line;
  if (baud > 0) line.byte_time = (bits_per_byte * nanos_per_second + baud / 2) / baud;
  return line;
}

Nanos pace_arrival(LinePacing& line, Nanos read_at) {
  line.last_arrival = std::max(line.last_arrival, read_at) + line.byte_time;
  return line.last_arrival;
}

Nanos pace_departure(LinePacing& line, Nanos queued_at, std::size_t size) {
  const Nanos start = std::max(line.last_departure, queued_at);
  line.last_departure = start + static_cast<Nanos>(size) * line.byte_time;
  return start;
}

std::size_t bytes_departed(const LinePacing& line, Nanos start, std::size_t size, Nanos now) {
  if (line.byte_time == 0) return size;
  if (now < start) return 0;
  return static_cast<std::size_t>(std::min<Nanos>(static_cast<Nanos>(size), (now - start) / line.byte_time));
}

Nanos departure_of(const LinePacing& line, Nanos start, std::size_t k) {
  return start + static_cast<Nanos>(k + 1) * line.byte_time;
}

}  // namespace qbxsim
