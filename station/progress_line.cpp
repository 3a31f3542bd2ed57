/*
 * Composes a one-line progress text and redraws it in place on a terminal. Percentage and time
 * left follow the blocks, the rate follows the bytes. ProgressWriter remembers whether a line is
 * on screen and when it was drawn, which limits the redraws and tells ClearProgress if there is
 * anything to erase.
 */
#include "station/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "base/write_all.h"
#include "station/decimal_text.h"

namespace qbxflash {

namespace {

constexpr char kClearToEnd[] = "\x1b[K";
// A time left past this is no estimate worth showing.
constexpr double kLongestTimeLeft = 100.0 * 3600;

std::string Rate(double bytesPerSecond) {
  if (!(bytesPerSecond >= 0) || !std::isfinite(bytesPerSecond)) return "-- KB/s";
  // Units are chosen after rounding, so 999.6 shows as "1.0 KB/s" and not "1000 B/s"; the next
  // line does the same in steps of 100 bytes.
  if (std::llround(bytesPerSecond) < 1000) return std::to_string(std::llround(bytesPerSecond)) + " B/s";
  if (std::llround(bytesPerSecond / 100) < 10000) return FixedDecimal(bytesPerSecond / 1000, 1) + " KB/s";
  return FixedDecimal(bytesPerSecond / 1e6, 1) + " MB/s";
}

// "0:42", "12:05", "1:02:05".
std::string Duration(double seconds) {
  // Rounded before it is split, so 59.6 seconds gives "1:00".
  const long long whole = std::llround(seconds);
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const std::string secondsText = (whole % 60 < 10 ? "0" : "") + std::to_string(whole % 60);
  if (hours == 0) return std::to_string(minutes) + ":" + secondsText;
  return std::to_string(hours) + ":" + (minutes < 10 ? "0" : "") + std::to_string(minutes) + ":" +
         secondsText;
}

std::string TimeLeft(uint64_t done, uint64_t total, double elapsedSeconds) {
  // Also covers a total of 0, and keeps the subtraction below from wrapping.
  if (done >= total) return "0:00 left";
  if (done == 0 || !(elapsedSeconds > 0)) return "-:-- left";
  // Assumes the average pace so far holds: 100 of 400 blocks in 30 seconds leaves 0.3 * 300 = 90,
  // "1:30 left".
  const double left = elapsedSeconds / static_cast<double>(done) * static_cast<double>(total - done);
  return left < kLongestTimeLeft ? Duration(left) + " left" : "-:-- left";
}

}  // namespace

size_t TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string CutToColumns(const std::string& text, size_t columns) {
  // Leaves the last column free, since a wrapped line could not be redrawn with a carriage return.
  // A width of 0, meaning unknown, cuts nothing.
  return columns > 1 && text.size() >= columns ? text.substr(0, columns - 1) : text;
}

std::string PercentText(uint64_t done, uint64_t total) {
  // Rounds down, so 199 of 200 is 99% and 100% waits for the last block.
  const uint64_t percent = total == 0 ? 100 : done * 100 / total;
  const std::string digits = std::to_string(percent);
  return std::string(digits.size() < 3 ? 3 - digits.size() : 0, ' ') + digits + "%";
}

std::string ProgressText(uint64_t blocksDone, uint64_t blocksTotal, uint64_t bytesDone,
                         double elapsedSeconds) {
  const uint64_t done = blocksDone < blocksTotal ? blocksDone : blocksTotal;
  const double rate = elapsedSeconds > 0 ? static_cast<double>(bytesDone) / elapsedSeconds : -1;
  return PercentText(done, blocksTotal) + "  " + std::to_string(done) + "/" + std::to_string(blocksTotal) +
         " blocks  " + Rate(rate) + "  " + TimeLeft(done, blocksTotal, elapsedSeconds);
}

ProgressWriter MakeProgressWriter(int fd, bool quiet) {
  ProgressWriter writer;
  writer.fd = fd;
  writer.enabled = !quiet && isatty(fd) == 1;
  return writer;
}

void RedrawProgress(ProgressWriter& writer, const std::string& text,
                    std::chrono::steady_clock::time_point now) {
  if (!writer.enabled) return;
  // The interval applies only while a line is shown, so the first draw after a clear is immediate.
  if (writer.shown && now - writer.lastDrawn < kRedrawInterval) return;
  // The width is asked for each time, so a resized window is followed. Clearing to the end removes
  // the tail of a longer earlier text.
  writer.shown = WriteAll(writer.fd, "\r" + CutToColumns(text, TerminalColumns(writer.fd)) + kClearToEnd);
  writer.lastDrawn = now;
}

void ClearProgress(ProgressWriter& writer) {
  if (!writer.shown) return;
  WriteAll(writer.fd, std::string("\r") + kClearToEnd);
  writer.shown = false;
}

}  // namespace qbxflash
