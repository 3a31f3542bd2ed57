// The serial line between host and unit: at a given baud rate every byte takes
// ten bit times. Times are absolute (CLOCK_MONOTONIC nanoseconds) so rounding
// and late wake-ups never add up over a long run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbxsim {

using Nanos = std::int64_t;

struct LinePacing {
  Nanos byteTime = 0;  // 0: no line model, bytes move at once
  Nanos lastArrival = 0;
  Nanos lastDeparture = 0;
};

LinePacing MakeLinePacing(long baud);

// When a host byte that qbxsim read at readAt has fully arrived.
Nanos PaceArrival(LinePacing& line, Nanos readAt);

// Reserves the line for size bytes queued at queuedAt; returns when the first
// of them may start (byte k is through at start + (k + 1) * byteTime).
Nanos PaceDeparture(LinePacing& line, Nanos queuedAt, std::size_t size);

// How many of size bytes starting at start are through by now.
std::size_t BytesDeparted(const LinePacing& line, Nanos start, std::size_t size, Nanos now);

// When byte index k (from 0) of a run starting at start is through.
Nanos DepartureOf(const LinePacing& line, Nanos start, std::size_t k);

}  // namespace qbxsim
