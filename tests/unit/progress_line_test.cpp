// The progress line: its text, and its redraws, which reach a terminal
// only, a few times a second, and are cleared before other text.
#include "station/progress_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "station/decimal_text.h"
#include "tests/unit/read_available.h"

namespace qbxflash {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct TextCase {
  uint64_t done;
  uint64_t total;
  uint64_t bytes;
  double elapsed;
  const char* text;
};

const TextCase kTexts[] = {
    {0, 40, 0, 0, "  0%  0/40 blocks  -- KB/s  -:-- left"},             // nothing done yet
    {0, 40, 0, 2, "  0%  0/40 blocks  0 B/s  -:-- left"},               // a pace, but no block to time
    {12, 40, 3072, 0, " 30%  12/40 blocks  -- KB/s  -:-- left"},        // zero elapsed time
    {12, 40, 3072, 0.274, " 30%  12/40 blocks  11.2 KB/s  0:01 left"},  // 0.64 s, rounded
    {12, 40, 3072, 18, " 30%  12/40 blocks  171 B/s  0:42 left"},
    {1, 3, 256, 360, " 33%  1/3 blocks  1 B/s  12:00 left"},
    {1, 100, 256, 60, "  1%  1/100 blocks  4 B/s  1:39:00 left"},
    {40, 40, 10240, 0.9, "100%  40/40 blocks  11.4 KB/s  0:00 left"},
    {41, 40, 10496, 1, "100%  40/40 blocks  10.5 KB/s  0:00 left"},  // more than the total
    {0, 0, 0, 0, "100%  0/0 blocks  -- KB/s  0:00 left"},            // nothing to do
    {5, 10, 2560000, 1, " 50%  5/10 blocks  2.6 MB/s  0:01 left"},
    {1, 1000000, 256, 1, "  0%  1/1000000 blocks  256 B/s  -:-- left"},  // beyond any useful estimate
    {1, 2, 256, -1, " 50%  1/2 blocks  -- KB/s  -:-- left"},             // a clock that went back
};

TEST(ProgressLine, Text) {
  for (const TextCase& c : kTexts) {
    EXPECT_EQ(c.text, ProgressText(c.done, c.total, c.bytes, c.elapsed))
        << c.done << "/" << c.total << " " << c.bytes << " bytes in " << c.elapsed << " s";
  }
}

struct DecimalCase {
  double value;
  int decimals;
  const char* text;
};

TEST(ProgressLine, DecimalsIgnoreTheLocaleAndRound) {
  const DecimalCase cases[] = {
      {1.44, 1, "1.4"}, {1.45, 1, "1.5"},  {0.04, 1, "0.0"}, {9.96, 1, "10.0"}, {-0.25, 2, "-0.25"},
      {3, 0, "3"},      {0.5, 3, "0.500"}, {1e12, 1, "--"},  {-1e13, 1, "--"},
  };
  for (const DecimalCase& c : cases) EXPECT_EQ(c.text, FixedDecimal(c.value, c.decimals)) << c.value;
}

// A pseudo-terminal in raw mode, so its master reads exactly what was
// written to the slave.
struct Pty {
  int master = -1;
  int slave = -1;
};

Pty OpenPty(unsigned short columns) {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return pty;
  pty.slave = open(ptsname(pty.master), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(pty.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(pty.slave, TCSANOW, &raw);
  const winsize size{24, columns, 0, 0};
  ioctl(pty.slave, TIOCSWINSZ, &size);
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  return pty;
}

class ProgressWriterTest : public testing::Test {
 protected:
  void TearDown() override {
    if (pty_.master >= 0) close(pty_.master);
    if (pty_.slave >= 0) close(pty_.slave);
  }
  Pty pty_;
};

TEST_F(ProgressWriterTest, RedrawsInPlaceOnATerminal) {
  pty_ = OpenPty(80);
  ASSERT_GE(pty_.slave, 0);
  ProgressWriter writer = MakeProgressWriter(pty_.slave, false);
  const Clock::time_point start = Clock::now();
  RedrawProgress(writer, " 10%  1/10 blocks", start);
  RedrawProgress(writer, " 20%  2/10 blocks", start + milliseconds(500));
  ClearProgress(writer);
  ClearProgress(writer);  // nothing shown: nothing to clear
  EXPECT_EQ("\r 10%  1/10 blocks\x1b[K\r 20%  2/10 blocks\x1b[K\r\x1b[K", ReadAvailable(pty_.master));
}

// The clock is handed in, so the limit shows without waiting.
TEST_F(ProgressWriterTest, RedrawsAtMostAFewTimesASecond) {
  pty_ = OpenPty(80);
  ASSERT_GE(pty_.slave, 0);
  ProgressWriter writer = MakeProgressWriter(pty_.slave, false);
  const Clock::time_point start = Clock::now();
  RedrawProgress(writer, "a", start);
  RedrawProgress(writer, "b", start + milliseconds(10));
  RedrawProgress(writer, "c", start + milliseconds(100));
  RedrawProgress(writer, "d", start + milliseconds(300));
  EXPECT_EQ("\ra\x1b[K\rd\x1b[K", ReadAvailable(pty_.master));
  // Once cleared, the next redraw is not held back.
  ClearProgress(writer);
  RedrawProgress(writer, "e", start + milliseconds(310));
  EXPECT_EQ("\r\x1b[K\re\x1b[K", ReadAvailable(pty_.master));
}

TEST_F(ProgressWriterTest, IsCutToTheTerminalsWidth) {
  pty_ = OpenPty(10);
  ASSERT_GE(pty_.slave, 0);
  ProgressWriter writer = MakeProgressWriter(pty_.slave, false);
  RedrawProgress(writer, " 30%  12/40 blocks", Clock::now());
  EXPECT_EQ("\r 30%  12/\x1b[K", ReadAvailable(pty_.master));
}

TEST_F(ProgressWriterTest, QuietDrawsNothing) {
  pty_ = OpenPty(80);
  ASSERT_GE(pty_.slave, 0);
  ProgressWriter writer = MakeProgressWriter(pty_.slave, true);
  RedrawProgress(writer, "a", Clock::now());
  ClearProgress(writer);
  EXPECT_EQ("", ReadAvailable(pty_.master));
}

TEST(ProgressWriter, DrawsNothingIntoAPipe) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
  ProgressWriter writer = MakeProgressWriter(fds[1], false);
  EXPECT_FALSE(writer.enabled);
  RedrawProgress(writer, "a", Clock::now());
  ClearProgress(writer);
  EXPECT_EQ("", ReadAvailable(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

}  // namespace qbxflash
