// The serial line between host and unit: at a given baud rate every byte takes
// ten bit times. Times are absolute (CLOCK_MONOTONIC nanoseconds) so rounding
// and late wake-ups never add up over a long run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbxsim {

using Nanos = std::int64_t;

struct LinePacing {
  Nanos byte_time = 0;  // 0: no line model, bytes move at once
  Nanos last_arrival = 0;
  Nanos last_departure = 0;
};

LinePacing make_line_pacing(long baud);

// When a host byte that qbxsim read at read_at has fully arrived.
Nanos pace_arrival(LinePacing& line, Nanos read_at);

// Reserves the line for size bytes queued at queued_at; returns when the first
// of them may start (byte k is through at start + (k + 1) * byte_time).
Nanos pace_departure(LinePacing& line, Nanos queued_at, std::size_t size);

// How many of size bytes starting at start are through by now.
std::size_t bytes_departed(const LinePacing& line, Nanos start, std::size_t size, Nanos now);

// When byte index k (from 0) of a run starting at start is through.
Nanos departure_of(const LinePacing& line, Nanos start, std::size_t k);

}  // namespace qbxsim
