// The lines write, verify and read put on standard output: each event's
// exact JSON, the plain-text lines, and a line written whole.
#include "station/station_events.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/write_all.h"
#include "tests/unit/read_available.h"

namespace qbxflash {

namespace {

// One row of a table: the line as built and the text it must equal. Since line is a std::string,
// EXPECT_EQ compares characters and not pointers.
struct EventCase {
  std::string line;
  const char* expected;
};

// A run with a failure: 9 programmed, 1 skipped and 1 failed account for 11 of the 12 blocks.
// dryRun stays at its default, so the JSON result made from these counts has neither dry_run nor
// would_program.
StationCounts SomeCounts() {
  StationCounts counts;
  counts.blocks = 12;
  counts.programmed = 9;
  counts.skipped = 1;
  counts.retries = 3;
  counts.failed = 1;
  counts.different = 0;
  return counts;
}

// A dry run that reached every block: 4 skipped and 8 that would be programmed make up the 12.
// programmed is left at its default, and the JSON result prints it as 0 beside would_program.
StationCounts DryRunCounts() {
  StationCounts counts;
  counts.blocks = 12;
  counts.skipped = 4;
  counts.dryRun = true;
  counts.wouldProgram = 8;
  return counts;
}

// The whole string is compared, so key order, spacing and number format are all fixed here.
// Addresses are decimal: 0x10200 is 66048, and 0xFFFFFF00 must come out as 4294967040, which a
// signed 32-bit value would print as negative. Seconds have three decimals, so 0.5 is 0.500.
// Without a port argument the unit, block and result events leave the port key out instead of
// printing it empty.
TEST(StationEvents, EveryEventLine) {
  const EventCase cases[] = {
      {StartEvent(StationFlow::Write, "fw.srec", "COM2", 19200),
       R"({"event":"start","port":"COM2","command":"write","file":"fw.srec","baud":19200})"},
      {StartEvent(StationFlow::Read, "out.srec", "/dev/ttyS1", 115200),
       R"({"event":"start","port":"/dev/ttyS1","command":"read","file":"out.srec","baud":115200})"},
      {UnitEvent(false), R"({"event":"unit","already_in_program_mode":false})"},
      {UnitEvent(true), R"({"event":"unit","already_in_program_mode":true})"},
      {BlockEvent(0x10200, BlockAction::Programmed, 1),
       R"({"event":"block","address":66048,"action":"programmed","attempts":1})"},
      {BlockEvent(0, BlockAction::Skipped, 1),
       R"({"event":"block","address":0,"action":"skipped","attempts":1})"},
      {BlockEvent(256, BlockAction::Retried, 2),
       R"({"event":"block","address":256,"action":"retried","attempts":2})"},
      {BlockEvent(256, BlockAction::Failed, 3),
       R"({"event":"block","address":256,"action":"failed","attempts":3})"},
      {BlockEvent(512, BlockAction::Same, 1),
       R"({"event":"block","address":512,"action":"same","attempts":1})"},
      {BlockEvent(512, BlockAction::Different, 1),
       R"({"event":"block","address":512,"action":"different","attempts":1})"},
      {BlockEvent(0xFFFFFF00, BlockAction::Read, 1),
       R"({"event":"block","address":4294967040,"action":"read","attempts":1})"},
      {BlockEvent(768, BlockAction::WouldProgram, 1),
       R"({"event":"block","address":768,"action":"would-program","attempts":1})"},
      {ResultEvent(DryRunCounts(), true, 0, 0.5, ""),
       R"({"event":"result","ok":true,"status":0,"blocks":12,"programmed":0,"skipped":4,"retries":0,)"
       R"("failed":0,"different":0,"dry_run":true,"would_program":8,"seconds":0.500,"reason":""})"},
      {ResultEvent(SomeCounts(), false, 1, 1.4, "block 0x10100 failed"),
       R"({"event":"result","ok":false,"status":1,"blocks":12,"programmed":9,"skipped":1,"retries":3,)"
       R"("failed":1,"different":0,"seconds":1.400,"reason":"block 0x10100 failed"})"},
      {ResultEvent(StationCounts{}, true, 0, 0, ""), R"({"event":"result","ok":true,"status":0,"blocks":0,)"
                                                     R"("programmed":0,"skipped":0,"retries":0,"failed":0,)"
                                                     R"("different":0,"seconds":0.000,"reason":""})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every row that differs.
  for (const EventCase& c : cases) EXPECT_EQ(c.expected, c.line);
}

// The optional last argument of the three builders becomes the second key, where the start event
// has its port too. The name goes through JSON escaping: the C++ string a"b has to appear as a\"b,
// or the quote would end the value early.
TEST(StationEvents, APortIsAddedAfterTheEventName) {
  const EventCase cases[] = {
      {UnitEvent(false, "/dev/ttyUSB1"),
       R"({"event":"unit","port":"/dev/ttyUSB1","already_in_program_mode":false})"},
      {BlockEvent(256, BlockAction::Programmed, 1, "COM2"),
       R"({"event":"block","port":"COM2","address":256,"action":"programmed","attempts":1})"},
      {ResultEvent(StationCounts{}, true, 0, 2.25, "", "a\"b"),
       R"({"event":"result","port":"a\"b","ok":true,"status":0,"blocks":0,"programmed":0,"skipped":0,)"
       R"("retries":0,"failed":0,"different":0,"seconds":2.250,"reason":""})"},
  };
  for (const EventCase& c : cases) EXPECT_EQ(c.expected, c.line);
}

TEST(StationEvents, PlainTextLines) {
  // Counts of one, for the singular forms: "1 block" and "1 retry", while zero takes the plural,
  // as in "0 retries".
  StationCounts one;
  one.blocks = 1;
  one.programmed = 1;
  one.retries = 1;
  // The same counts go through all three endings. The Done line reports 12 blocks the same
  // although different is 2, so the wording follows the ending passed in and not this count.
  StationCounts verified;
  verified.blocks = 12;
  verified.different = 2;
  // The last argument is how far the run got: 5 gives "5 of 12 blocks compared" and 4 gives "4 of
  // 12 blocks read". Write lines print the programmed count instead, 9 and not 10. Seconds are
  // rounded to one decimal with halves going up: 61.25 is exact in binary, and glibc's printf
  // would round it to even, 61.2, where 61.3 is expected. 9.96 carries over to 10.0, and a
  // negative time of -1 is shown as 0.0.
  const EventCase cases[] = {
      {StartText(StationFlow::Write, "fw.srec", "/dev/ttyUSB0", 115200, 12),
       "Writing fw.srec to /dev/ttyUSB0 at 115200 bit/s: 12 blocks."},
      {StartText(StationFlow::Verify, "fw.srec", "COM2", 19200, 1),
       "Verifying fw.srec on COM2 at 19200 bit/s: 1 block."},
      {StartText(StationFlow::Read, "out.srec", "/dev/ttyS1", 9600, 16),
       "Reading 16 blocks from /dev/ttyS1 at 9600 bit/s into out.srec."},
      {ResultText(StationFlow::Write, SomeCounts(), UnitEnding::Done, 1.44, 10),
       "Done: 9 blocks programmed, 1 skipped, 3 retries in 1.4 s."},
      {ResultText(StationFlow::Write, one, UnitEnding::Done, 0.05, 1),
       "Done: 1 block programmed, 0 skipped, 1 retry in 0.1 s."},
      {ResultText(StationFlow::Write, SomeCounts(), UnitEnding::Failed, 61.25, 10),
       "Failed: 9 of 12 blocks programmed, 1 skipped, 1 failed, 3 retries in 61.3 s."},
      {ResultText(StationFlow::Write, SomeCounts(), UnitEnding::Stopped, 3, 10),
       "Interrupted: 9 of 12 blocks programmed, 1 skipped, 3 retries in 3.0 s."},
      {ResultText(StationFlow::Verify, verified, UnitEnding::Done, 2, 12),
       "Done: 12 blocks the same, 0 retries in 2.0 s."},
      {ResultText(StationFlow::Verify, verified, UnitEnding::Failed, 2, 12),
       "Failed: 2 of 12 blocks different, 0 failed, 0 retries in 2.0 s."},
      {ResultText(StationFlow::Verify, verified, UnitEnding::Stopped, 2, 5),
       "Interrupted: 5 of 12 blocks compared, 2 different, 0 retries in 2.0 s."},
      {ResultText(StationFlow::Read, one, UnitEnding::Done, 0.5, 1), "Done: 1 block read, 1 retry in 0.5 s."},
      {ResultText(StationFlow::Read, SomeCounts(), UnitEnding::Failed, -1, 4),
       "Failed: 4 of 12 blocks read, 1 failed, 3 retries in 0.0 s."},
      {ResultText(StationFlow::Read, StationCounts{128}, UnitEnding::Stopped, 9.96, 0),
       "Interrupted: 0 of 128 blocks read, 0 retries in 10.0 s."},
      {ResultText(StationFlow::Write, DryRunCounts(), UnitEnding::Done, 0.5, 12),
       "Dry run done: 8 blocks would be programmed, 4 skipped, 0 retries in 0.5 s."},
      {ResultText(StationFlow::Write, DryRunCounts(), UnitEnding::Failed, 0.5, 12),
       "Dry run failed: 8 of 12 blocks would be programmed, 4 skipped, 0 failed, 0 retries in 0.5 s."},
  };
  for (const EventCase& c : cases) EXPECT_EQ(c.expected, c.line);
}

// Addresses are in upper-case hex without padding, unlike the decimal ones of the JSON events. The
// number of attempts picks "try" or "tries".
TEST(StationEvents, OnlyBlocksThatWentWrongHaveAPlainLine) {
  EXPECT_EQ("Block 0x10200: retrying after 1 try.", BlockText(0x10200, BlockAction::Retried, 1));
  EXPECT_EQ("Block 0x10200: retrying after 2 tries.", BlockText(0x10200, BlockAction::Retried, 2));
  EXPECT_EQ("Block 0xFF00 failed after 3 tries.", BlockText(0xFF00, BlockAction::Failed, 3));
  // A reason goes after a colon and before the closing full stop; without one the sentence just
  // ends after the tries.
  EXPECT_EQ("Block 0xFF00 failed after 1 try: the unit answered Program Block with 62 3A, not 61 3A.",
            BlockText(0xFF00, BlockAction::Failed, 1,
                      "the unit answered Program Block with 62 3A, not 61 3A"));
  EXPECT_EQ("Block 0x100: retrying after 1 try: why.", BlockText(0x100, BlockAction::Retried, 1, "why"));
  // The attempts passed here do not show: this line and the would-program line speak of the
  // address alone.
  EXPECT_EQ("Block 0x0 differs from the file.", BlockText(0, BlockAction::Different, 1));
  EXPECT_EQ("Block 0x300 would be programmed.", BlockText(0x300, BlockAction::WouldProgram, 1));
  // An empty string stands for no line at all. The action's name is added to a failure because the
  // compared text would not tell which action it was.
  for (const BlockAction action :
       {BlockAction::Programmed, BlockAction::Skipped, BlockAction::Same, BlockAction::Read}) {
    EXPECT_EQ("", BlockText(256, action, 1)) << ActionName(action);
  }
}

// EXPECT_STREQ compares the characters of the two C strings, where EXPECT_EQ would compare their
// addresses. The start event gives the same words as its command.
TEST(StationEvents, FlowNamesAreTheCommandWords) {
  EXPECT_STREQ("write", FlowName(StationFlow::Write));
  EXPECT_STREQ("verify", FlowName(StationFlow::Verify));
  EXPECT_STREQ("read", FlowName(StationFlow::Read));
}

TEST(StationEvents, ALineIsWrittenWithItsLineEnd) {
  int fds[2];
  // Both ends are non-blocking. The write end is still open while the pipe is read, so a blocking
  // read past the two lines would wait for more instead of returning.
  ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
  // The arguments carry no line end; the newline after each line in the expected text is added by
  // WriteLineWhole.
  WriteLineWhole(fds[1], "{\"event\":\"start\"}");
  WriteLineWhole(fds[1], "{\"event\":\"unit\"}");
  EXPECT_EQ("{\"event\":\"start\"}\n{\"event\":\"unit\"}\n", ReadAvailable(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

// A line longer than the pipe holds, on a descriptor in non-blocking mode,
// arrives whole once the reader drains the pipe.
TEST(StationEvents, ALongLineOnAFullNonBlockingPipeArrivesWhole) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Only the write end is made non-blocking. The read end keeps blocking, so the reader waits for
  // more bytes whenever it has emptied the pipe.
  ASSERT_EQ(0, fcntl(fds[1], F_SETFL, O_NONBLOCK));
  // A Linux pipe holds 65536 bytes by default, so 200000 cannot fit: the write meets a full pipe
  // and has to carry on after it.
  const std::string line(200000, 'x');
  std::string got;
  // The reader must be running before the write starts, since nothing else makes room in the pipe.
  std::thread reader([&] { got = ReadAvailable(fds[0]); });
  WriteLineWhole(fds[1], line);
  // Closing the only write end gives the reader its end of file; joining first would wait forever.
  // got is looked at only after the join, so no lock is needed.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(line + '\n', got);
}

// Units served at once write to one standard output: no line may be cut
// by another's.
TEST(StationEvents, LinesOfWritersAtOnceNeverMix) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  constexpr int kWriters = 4;
  constexpr unsigned kLines = 2000;
  std::string got;
  std::thread reader([&] { got = ReadAvailable(fds[0]); });
  std::vector<std::thread> writers;
  writers.reserve(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined below.
    writers.emplace_back([&, w] {
      const std::string port = "/dev/ttyUSB" + std::to_string(w);
      for (unsigned i = 0; i < kLines; ++i)
        WriteLineWhole(fds[1], BlockEvent(i * 256, BlockAction::Programmed, 1, port));
    });
  }
  // The order matters: the writers finish while the descriptor is still open, then the close lets
  // the reader see the end of file, and only then can it be joined.
  for (std::thread& writer : writers) writer.join();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  std::istringstream lines(got);
  std::string line;
  unsigned count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // MatchesRegex has to match the whole line, so a fragment, or two lines run together, fails
    // even if it contains a good event.
    ASSERT_THAT(line, testing::MatchesRegex(R"(\{"event":"block","port":"/dev/ttyUSB[0-3]","address":[0-9]+,)"
                                            R"("action":"programmed","attempts":1\})"));
  }
  // The pattern alone would not notice a line that was lost or written twice; 4 writers of 2000
  // lines must give 8000.
  EXPECT_EQ(kWriters * kLines, count);
}

// write on descriptor -1 fails with EBADF, and the caller learns of it from the return value.
TEST(StationEvents, AWriteToAClosedDescriptorFails) { EXPECT_FALSE(WriteAll(-1, "x")); }

}  // namespace

}  // namespace qbxflash
