// The lines of several units at once: each unit's line as a terminal shows
// it, the end lines and the total, and the screen that redraws the units'
// lines in place and keeps standard output's lines from landing inside them.
#include "station/rack_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "station/rack_lines.h"
#include "tests/unit/read_available.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

// Sets only what the unit lines are made from; any other field of UnitProgress keeps its default.
UnitProgress Progress(UnitPhase phase, uint64_t done, uint64_t total, double seconds) {
  UnitProgress progress;
  progress.phase = phase;
  progress.blocksDone = done;
  progress.blocksTotal = total;
  progress.elapsedSeconds = seconds;
  return progress;
}

// failure is empty for the phases that show a bar; for a failed unit it replaces bar, percentage
// and pace.
struct LineCase {
  UnitProgress progress;
  const char* failure;
  const char* line;
};

// The bar has 20 cells, and both it and the percentage round down: 39 of 40 blocks is 97.5 %,
// shown as 97 % and 19 cells, so 100 % does not appear early. A total of 0 counts as 100 %. The
// paces fit 256-byte blocks and 1000 bytes to a KB: 10 blocks in 2 s is 1280 bytes/s, shown as
// 1.3. With no blocks done and no time passed the pace is "--".
TEST(RackLines, AUnitsLineTellsItsPhaseProgressAndPace) {
  const LineCase cases[] = {
      {Progress(UnitPhase::Handshake, 0, 40, 0.2), "",
       "COM2    handshake  [--------------------]   0%  -- KB/s"},
      {Progress(UnitPhase::Writing, 10, 40, 2), "",
       "COM2    writing    [#####---------------]  25%  1.3 KB/s"},
      {Progress(UnitPhase::Retry, 39, 40, 8), "", "COM2    retry      [###################-]  97%  1.2 KB/s"},
      {Progress(UnitPhase::Done, 40, 40, 8.04), "",
       "COM2    done       [####################] 100%  1.3 KB/s  8.0 s"},
      {Progress(UnitPhase::Verifying, 0, 0, 0), "",
       "COM2    verifying  [####################] 100%  -- KB/s"},
      {Progress(UnitPhase::Failed, 3, 40, 1), "block 0x10300 failed after 3 tries",
       "COM2    failed: block 0x10300 failed after 3 tries"},
  };
  // 6 is the column width for the name: "COM2" gets two spaces of padding and then the two that
  // separate the columns.
  for (const LineCase& c : cases) EXPECT_EQ(c.line, RackUnitLine("COM2", 6, c.progress, c.failure));
}

TEST(RackLines, EndAndTotalLinesNameThePorts) {
  EXPECT_EQ("COM2: done: 40 blocks in 8.0 s",
            RackEndLine("COM2", Progress(UnitPhase::Done, 40, 40, 8.01), ""));
  EXPECT_EQ("COM3: failed: why", RackEndLine("COM3", Progress(UnitPhase::Failed, 3, 40, 1), "why"));
  EXPECT_EQ("4 units: 4 done, 0 failed in 5.2 s.", RackTotalText(4, {}, 5.21));
  EXPECT_EQ("4 units: 2 done, 2 failed (COM3, /dev/ttyUSB0) in 0.0 s.",
            RackTotalText(4, {"COM3", "/dev/ttyUSB0"}, 0));
  // A quote in a port's name must be escaped both in the list and in the reason, or the event is
  // no longer valid JSON.
  EXPECT_EQ(
      "{\"event\":\"result\",\"ok\":false,\"status\":1,\"units\":3,\"ok_units\":2,"
      "\"failed_units\":[\"COM\\\"3\"],\"seconds\":1.500,\"reason\":\"COM\\\"3: why\"}",
      RackResultEvent(3, {"COM\"3"}, 1, 1.5, "COM\"3: why"));
}

// A raw pseudo-terminal 30 columns wide standing for standard error, and a
// pipe for standard output.
class RackScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The slave side can be opened only after grantpt and unlockpt.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    termios raw{};
    tcgetattr(slave_, &raw);
    // Raw mode turns output processing off, so a "\n" arrives at the master as it was written and
    // not as "\r\n"; the expected strings depend on it.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    const winsize size{24, 30, 0, 0};
    ioctl(slave_, TIOCSWINSZ, &size);
    // Without this, ReadAvailable would wait for ever once the master is drained.
    fcntl(master_, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(pipe2(out_, O_NONBLOCK), 0);
  }
  void TearDown() override {
    for (int fd : {master_, slave_, out_[0], out_[1]}) close(fd);
  }
  // The descriptors must be set before StartRackScreen, which settles whether the screen draws at
  // all.
  void Start(int outFd) {
    screen_.errFd = slave_;
    screen_.outFd = outFd;
    StartRackScreen(screen_, {"A", "BB"}, 4, false);
  }
  int master_ = -1;
  int slave_ = -1;
  int out_[2] = {-1, -1};
  RackScreen screen_;
};

TEST_F(RackScreenTest, RedrawsEveryUnitsLineInPlaceCutToTheWidth) {
  Start(out_[1]);
  ASSERT_TRUE(screen_.drawing);
  const EventSink display = RackDisplaySink(screen_);
  const LineOut lines = RackLines(screen_);
  const Clock::time_point start = Clock::now();
  // The first call draws at once and returns the milliseconds until the next redraw is due.
  EXPECT_EQ(250, DrawRackIfDue(screen_, start));
  StationEvent progress;
  progress.kind = EventKind::Progress;
  // Units count from 0, so this is "BB".
  progress.unit = 1;
  progress.units = 2;
  progress.progress = Progress(UnitPhase::Writing, 2, 4, 1);
  // Telling the sink only stores the progress; the new state shows at the next redraw that is due.
  display.tell(display.context, progress);
  EXPECT_EQ(200, DrawRackIfDue(screen_, start + std::chrono::milliseconds(50)));  // not due yet
  EXPECT_EQ(250, DrawRackIfDue(screen_, start + std::chrono::milliseconds(250)));
  // Two frames, not three. From the second on, a frame first goes up over its two lines, and each
  // line clears its old rest. Lines are cut to 29 characters, one less than the width, so the
  // cursor does not reach the edge. 2 of 4 blocks is 10 cells, of which the cut leaves 10 and
  // three dashes.
  EXPECT_EQ(
      "A   handshake  [-------------\x1b[K\n"
      "BB  handshake  [-------------\x1b[K\n"
      "\r\x1b[2A"
      "A   handshake  [-------------\x1b[K\n"
      "BB  writing    [##########---\x1b[K\n",
      ReadAvailable(master_));
  lines.write(lines.context, "{\"event\":\"unit\"}");
  EXPECT_EQ("{\"event\":\"unit\"}\n", ReadAvailable(out_[0]));
  EXPECT_EQ("", ReadAvailable(master_));  // standard output is no terminal: the lines stay
  EndRackUnit(screen_, 0, "no answer");
  LeaveRack(screen_);
  // Ending the unit and leaving give one last frame between them, without waiting for the 250 ms
  // to pass.
  EXPECT_EQ("\r\x1b[2AA   failed: no answer\x1b[K\nBB  writing    [##########---\x1b[K\n",
            ReadAvailable(master_));
  EXPECT_EQ(-1, DrawRackIfDue(screen_, Clock::now()));  // left for good
}

// Standard output on the same terminal: the units' lines go before a line
// is written there, and come back below it at the next redraw.
TEST_F(RackScreenTest, ALineForATerminalTakesTheUnitsLinesAwayFirst) {
  Start(slave_);
  DrawRackIfDue(screen_, Clock::now());
  // Drops the first frame, so that the next read starts with what the line itself causes.
  ReadAvailable(master_);
  TellRackLine(screen_, "COM2: Done.");
  EXPECT_EQ("\r\x1b[2A\x1b[JCOM2: Done.\n", ReadAvailable(master_));
  DrawRackIfDue(screen_, Clock::now());  // due at once: nothing is shown
  // No cursor movement up this time: the lines were erased, so the frame starts where the cursor
  // stands.
  EXPECT_EQ("A   handshake  [-------------\x1b[K\nBB  handshake  [-------------\x1b[K\n",
            ReadAvailable(master_));
}

TEST_F(RackScreenTest, WithoutATerminalEachUnitGetsOneLineWhenItEnds) {
  int err[2];
  ASSERT_EQ(pipe2(err, O_NONBLOCK), 0);
  screen_.errFd = err[1];
  screen_.outFd = out_[1];
  StartRackScreen(screen_, {"A", "BB"}, 4, false);
  // A pipe is no terminal, so nothing is redrawn and -1 says that no redraw will come due.
  EXPECT_FALSE(screen_.drawing);
  EXPECT_EQ(-1, DrawRackIfDue(screen_, Clock::now()));
  EndRackUnit(screen_, 1, "");
  EndRackUnit(screen_, 0, "why");
  // The lines come in the order the units end, not in unit order, and an empty failure means done.
  // No progress was told, hence 0 blocks.
  EXPECT_EQ("BB: done: 0 blocks in 0.0 s\nA: failed: why\n", ReadAvailable(err[0]));
  close(err[0]);
  close(err[1]);
}

// A station's header: its units so far, the yield, the pace, the time.
TEST(StationHeaderTest, TellsTheUnitsTheYieldAndThePace) {
  // Yield is done over all finished units, 12 of 13 being 92.3 %. The pace counts failed units
  // too: 13 units in 3723 s is 12.6 per hour. With nothing finished, both are left out.
  const struct {
    uint64_t done, failed;
    double seconds;
    bool ending;
    const char* text;
  } cases[] = {
      {0, 0, 0.4, false, "Station: 0 done, 0 failed, 0:00:00"},
      {12, 1, 3723, false, "Station: 12 done, 1 failed, yield 92.3 %, 12.6 units/h, 1:02:03"},
      {3, 0, 60, true,
       "Station: 3 done, 0 failed, yield 100.0 %, 180.0 units/h, 0:01:00; ending: the units at work finish"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, StationHeaderText(c.done, c.failed, c.seconds, c.ending));
}

}  // namespace

}  // namespace qbxflash
