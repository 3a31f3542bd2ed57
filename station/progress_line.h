#pragma once
// The progress line of write, verify and read on a terminal: one line on
// standard error redrawn in place, "\r", the text and clear-to-end-of-line.
// Nothing is drawn when standard error is not a terminal (a log file, a
// pipe to a script) or with --quiet; any other text for standard error
// clears it first, so the two never share a line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qbxflash {

// " 30%  12/40 blocks  11.2 KB/s  0:42 left": the blocks done as a percent
// and a count, the bytes per second so far (KB and MB of 1000) and the time
// the remaining blocks take at the pace so far; "-- KB/s" and "-:-- left"
// before there is a pace to tell.
std::string ProgressText(uint64_t blocksDone, uint64_t blocksTotal, uint64_t bytesDone,
                         double elapsedSeconds);

// How often at most a line on the terminal is redrawn.
constexpr std::chrono::milliseconds kRedrawInterval{250};

// The terminal's width at fd, 0 when it does not say.
size_t TerminalColumns(int fd);
// text cut to columns with the last column left free: a terminal that wraps
// at once would push the cursor onto a line \r cannot reach. As it is when
// columns is 0 (not known).
std::string CutToColumns(const std::string& text, size_t columns);

// "  7%", " 42%", "100%": done of total as a whole percent, 100 when the
// total is 0.
std::string PercentText(uint64_t done, uint64_t total);

struct ProgressWriter {
  int fd = -1;
  bool enabled = false;  // a terminal, and not quiet
  bool shown = false;    // a progress line is on the terminal now
  std::chrono::steady_clock::time_point lastDrawn;
};

ProgressWriter MakeProgressWriter(int fd, bool quiet);

// Draws text over the line shown, at most a few times a second: a redraw
// due sooner than that after the last one is dropped. Cut to the
// terminal's width, so it never wraps onto a line \r cannot reach.
void RedrawProgress(ProgressWriter& writer, const std::string& text,
                    std::chrono::steady_clock::time_point now);

// Clears the line shown, if any: before any other text for the descriptor
// and at the end.
void ClearProgress(ProgressWriter& writer);

}  // namespace qbxflash
