// The station's journal: its lines, appended and read back, the unfinished
// line a kill leaves repaired at the next open, and the files it refuses.
#include "station/unit_journal.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/journal_line.h"
#include "tests/unit/temp_folder.h"

namespace qbxflash {

namespace {

using testing::HasSubstr;

// 2026-12-24T06:15:02.250Z.
const std::chrono::system_clock::time_point kStarted = std::chrono::system_clock::from_time_t(1798092902) +
                                                       std::chrono::milliseconds(250);

// A complete, successful entry that the tests below copy and change. The finish is 61.5 s after
// the start, so 06:15:02.250 becomes 06:16:03.750, with a carry into the minutes.
JournalEntry SomeUnit() {
  JournalEntry entry;
  entry.started = kStarted;
  entry.finished = kStarted + std::chrono::milliseconds(61'500);
  entry.run = "0123456789abcdef0123456789abcdef";
  entry.station = "line3-st1";
  entry.slot = "A1";
  entry.port = "/dev/ttyUSB0";
  entry.haveSerial = true;
  entry.serial = 12345;
  entry.serialFormat = SerialFormat::U32le;
  // 12345 is 0x3039, so its four little-endian bytes are 39 30 00 00.
  entry.serialBytes = {0x39, 0x30, 0, 0};
  entry.operatorName = "Kim";
  entry.workOrder = "WO-77";
  // The quotes in the name make the writer escape them, as \"7\" in the line.
  entry.file = "fw \"7\".srec";
  entry.fileSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  entry.counts.blocks = 3;
  entry.counts.programmed = 3;
  entry.ok = true;
  return entry;
}

// The whole line is compared, so the order of the fields is fixed too. A binary serial's text is
// its bytes in hex, counts left unset are written as 0, and the empty unitId gives no field at
// all.
TEST(JournalLine, AUnitsFields) {
  EXPECT_EQ(
      R"({"started":"2026-12-24T06:15:02.250Z","finished":"2026-12-24T06:16:03.750Z",)"
      R"("run":"0123456789abcdef0123456789abcdef","station":"line3-st1","slot":"A1","port":"/dev/ttyUSB0",)"
      R"("serial":12345,"serial_format":"u32le","serial_text":"39300000","operator":"Kim","work_order":"WO-77",)"
      R"("file":"fw \"7\".srec","file_sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
      R"("blocks":3,"programmed":3,"skipped":0,"retries":0,"failed":0,"different":0,)"
      R"("ok":true,"status":0,"reason":""})",
      JournalLine(SomeUnit()));
}

// With a decimal format serial_text is the digits themselves, so 012345 keeps the leading zero
// that the number 12345 loses. A unit id, when there is one, follows the work order.
TEST(JournalLine, ADecimalSerialAsWrittenAndAFailureWithoutSerial) {
  JournalEntry entry = SomeUnit();
  entry.serialFormat = SerialFormat::Dec;
  entry.serialDigits = 6;
  entry.serialBytes = {'0', '1', '2', '3', '4', '5'};
  entry.unitId = "U-1";
  EXPECT_THAT(JournalLine(entry),
              HasSubstr(R"("serial":12345,"serial_format":"dec:6","serial_text":"012345","operator":"Kim",)"
                        R"("work_order":"WO-77","unit_id":"U-1",)"));
  entry = SomeUnit();
  entry.haveSerial = false;
  entry.operatorName.clear();
  entry.workOrder.clear();
  entry.ok = false;
  entry.status = 4;
  entry.reason = "block 10200: no reply";
  const std::string line = JournalLine(entry);
  // Without a serial, an operator and a work order their fields are left out rather than written
  // empty, so "file" comes straight after "port".
  EXPECT_THAT(line, HasSubstr(R"("port":"/dev/ttyUSB0","file":)"));
  EXPECT_THAT(line, HasSubstr(R"("ok":false,"status":4,"reason":"block 10200: no reply"})"));
}

// The helpers check with EXPECT and not ASSERT because gtest's ASSERT macros can't be used in a
// function that returns a value; the reason a call gives is printed when it fails.
class JournalTest : public TempFolderTest {
 protected:
  // Opens the journal, expecting it to open; the note it gives.
  std::string Open(Journal* journal, const std::string& name = "journal.jsonl") const {
    std::string note;
    std::string why;
    EXPECT_TRUE(OpenJournal(Path(name), journal, &note, &why)) << why;
    return note;
  }
  void Append(Journal& journal, const std::string& line) const {
    std::string why;
    EXPECT_TRUE(AppendJournalLine(journal, line, &why)) << why;
  }
  void Close(Journal& journal) const {
    std::string why;
    EXPECT_TRUE(CloseJournal(journal, &why)) << why;
  }
};

TEST_F(JournalTest, LinesAppendAcrossOpensAndReadBack) {
  {
    // The first journal is closed and gone before the second is opened, so the third line can only
    // follow the others if an open keeps what is there.
    Journal journal;
    EXPECT_EQ("", Open(&journal));
    Append(journal, R"({"unit":1})");
    Append(journal, R"({"unit":2})");
    Close(journal);
  }
  struct stat info {};
  ASSERT_EQ(0, stat(Path("journal.jsonl").c_str(), &info));
  EXPECT_EQ(
      0644U, info.st_mode & 0777 & ~[] {
        // The umask can only be read by setting one, so it is set to 0 and put back at once.
        const mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());
  Journal journal;
  EXPECT_EQ("", Open(&journal));
  Append(journal, R"({"unit":3})");
  Close(journal);
  EXPECT_EQ("{\"unit\":1}\n{\"unit\":2}\n{\"unit\":3}\n", Contents("journal.jsonl"));
}

TEST_F(JournalTest, AnUnfinishedLastLineIsRemovedWithANote) {
  const struct {
    std::string before;
    std::string after;
    std::string removed;
  } cases[] = {
      {"{\"unit\":1}\n{\"unit\":2}\n{\"un", "{\"unit\":1}\n{\"unit\":2}\n", "(4 bytes,"},
      {"{\"unit\":1", "", "(9 bytes,"},
      // Longer than one read: the line end is found further back.
      {"{}\n" + std::string(10000, 'x'), "{}\n", "(10000 bytes,"},
  };
  for (const auto& c : cases) {
    // Put replaces the file, so no case sees what the one before it left.
    Put("journal.jsonl", c.before);
    Journal journal;
    const std::string note = Open(&journal);
    EXPECT_THAT(note, HasSubstr(Path("journal.jsonl") + ": its last line was unfinished " + c.removed));
    EXPECT_THAT(note, HasSubstr("is removed"));
    // Checked before anything is appended: the repair is done by the open itself and does not wait
    // for the next line.
    EXPECT_EQ(c.after, Contents("journal.jsonl"));
    // The new line must start at the beginning of a line. Left in place, the rest {"un would run
    // into it and spoil both.
    Append(journal, "{\"unit\":3}");
    Close(journal);
    EXPECT_EQ(c.after + "{\"unit\":3}\n", Contents("journal.jsonl"));
  }
}

// Two threads share one Journal, each appending 200 lines of 3000 equal letters. If an append
// could be split by the other's, some line would mix a and b or have another length.
TEST_F(JournalTest, ThreadsAppendWholeLines) {
  Journal journal;
  Open(&journal);
  const std::string line(3000, 'a');
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) Append(journal, std::string(3000, 'b'));
  });
  for (int i = 0; i < 200; ++i) Append(journal, line);
  // The thread uses the journal by reference, so it has to end before the journal is closed.
  other.join();
  Close(journal);
  std::istringstream lines(Contents("journal.jsonl"));
  int count = 0;
  for (std::string read; std::getline(lines, read); ++count) {
    EXPECT_TRUE(read == line || read == std::string(3000, 'b')) << "line " << count;
  }
  EXPECT_EQ(400, count);
}

// A child appending units one after the other, killed with SIGKILL: the
// journal holds whole lines only (or one unfinished last line, which the
// next open removes), every one the child had reported written.
TEST_F(JournalTest, AKillBetweenWritesLeavesWholeLines) {
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const std::string unit = JournalLine(SomeUnit());
  const pid_t child = fork();
  if (child == 0) {
    // The child keeps only the end it writes to. It leaves through _exit or by the kill, so it
    // never runs TearDown, which would delete the folder the parent still reads.
    close(pipeFds[0]);
    Journal journal;
    std::string note;
    std::string why;
    if (!OpenJournal(Path("journal.jsonl"), &journal, &note, &why)) _exit(1);
    // The count is sent only after its append has returned, so a number read by the parent stands
    // for that many lines written.
    for (uint32_t done = 1;; ++done) {
      if (!AppendJournalLine(journal, unit, &why)) _exit(1);
      if (write(pipeFds[1], &done, sizeof done) != static_cast<ssize_t>(sizeof done)) _exit(1);
    }
  }
  // The parent must close its copy of the writing end; otherwise the read loop after the kill
  // would never come to the end of the pipe.
  close(pipeFds[1]);
  uint32_t reported = 0;
  // Waiting for 20 reports makes sure that the kill meets a child in the middle of its work and
  // not one that is still starting.
  while (reported < 20 &&
         read(pipeFds[0], &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported)) {
  }
  ASSERT_EQ(0, kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // The child may have reported more units before it died. Reading the pipe until it is empty
  // leaves the last count in reported; writes this small are atomic, so none is torn.
  while (read(pipeFds[0], &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported)) {
  }
  close(pipeFds[0]);
  // An exit with status 1 would mean that an open, an append or a report failed, and not that the
  // kill ended the child.
  ASSERT_TRUE(WIFSIGNALED(status));

  Journal journal;
  // The note is not checked, since the kill may or may not have left an unfinished line.
  Open(&journal);
  Close(journal);
  std::istringstream lines(Contents("journal.jsonl"));
  uint32_t whole = 0;
  for (std::string read; std::getline(lines, read); ++whole) EXPECT_EQ(unit, read) << "line " << whole;
  // The kill can fall between an append and its report, so the journal may hold one line more than
  // was reported but never fewer.
  EXPECT_GE(whole, reported);
  // Each line is the unit's text and one line end; the size shows that nothing else is left in the
  // file.
  EXPECT_EQ(whole * (unit.size() + 1), Contents("journal.jsonl").size());
}

TEST_F(JournalTest, WhatIsNotAFileIsRefused) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));  // no reader: an open for writing would wait
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0755));
  ASSERT_EQ(0, symlink("nothing", Path("dangling").c_str()));
  for (const std::string name : {"fifo", "folder", "dangling"}) {
    Journal journal;
    std::string note;
    std::string why;
    EXPECT_FALSE(OpenJournal(Path(name), &journal, &note, &why)) << name;
    // The reason names what was found, after the path, so the dangling link too is refused for
    // what it is and not as a missing file.
    EXPECT_THAT(why, HasSubstr(Path(name) + ": Is a")) << name;
    EXPECT_EQ(-1, journal.fd);
  }
}

TEST_F(JournalTest, ALinkAnotherUserPlantedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link that another user owns";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(0, mkdir(Path("shared").c_str(), 01777));
  // mkdir's mode is cut by the umask, so chmod sets it exactly: open to all and sticky, as /tmp
  // is.
  ASSERT_EQ(0, chmod(Path("shared").c_str(), 01777));
  Put("private", "mine\n");
  ASSERT_EQ(0, symlink("../private", Path("shared/journal").c_str()));
  // lchown changes the owner of the link itself; chown would follow it and give away the file it
  // points to.
  ASSERT_EQ(0, lchown(Path("shared/journal").c_str(), kNobody, kNobody));
  Journal journal;
  std::string note;
  std::string why;
  EXPECT_FALSE(OpenJournal(Path("shared/journal"), &journal, &note, &why));
  EXPECT_THAT(why, HasSubstr("made by another user (uid 65534)"));
  EXPECT_EQ("mine\n", Contents("private"));
}

// The counterpart of the refusal above: a link owned by the user who runs the command is followed,
// and the new line lands in the file it points to.
TEST_F(JournalTest, FollowsALinkOfOnesOwn) {
  ASSERT_EQ(0, mkdir(Path("logs").c_str(), 0755));
  Put("logs/units.jsonl", "{\"unit\":1}\n");
  ASSERT_EQ(0, symlink("logs/units.jsonl", Path("journal.jsonl").c_str()));
  Journal journal;
  Open(&journal);
  Append(journal, "{}");
  Close(journal);
  EXPECT_EQ("{\"unit\":1}\n{}\n", Contents("logs/units.jsonl"));
}

}  // namespace

}  // namespace qbxflash
