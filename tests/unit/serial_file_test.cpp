// The serial file: numbers taken once each, by threads and processes at
// once and across a crash, and the files it refuses.
#include "station/serial_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/temp_folder.h"

namespace qbxflash {

namespace {

using testing::HasSubstr;

// Shared by two takers that take half each, so it must stay even.
constexpr int kTakes = 1000;

class SerialFileTest : public TempFolderTest {
 protected:
  // Without a start number; a test that wants a missing file to be created sets haveStart and
  // startIfMissing itself.
  SerialFile File(const std::string& name = "serial.txt") const {
    SerialFile file;
    file.path = Path(name);
    return file;
  }
  // The numbers taken, all of them, in the order taken.
  std::vector<uint64_t> Take(const SerialFile& file, int count) const {
    std::vector<uint64_t> numbers;
    for (int i = 0; i < count; ++i) {
      uint64_t number = 0;
      std::string why;
      if (TakeSerial(file, &number, &why) != SerialTake::Taken) {
        // ADD_FAILURE because the fatal assertions need a function that returns void. The list
        // then comes back short.
        ADD_FAILURE() << why;
        break;
      }
      numbers.push_back(number);
    }
    return numbers;
  }
};

std::vector<uint64_t> Consecutive(uint64_t first, int count) {
  std::vector<uint64_t> numbers(static_cast<size_t>(count));
  std::iota(numbers.begin(), numbers.end(), first);
  return numbers;
}

TEST_F(SerialFileTest, AMissingFileStartsAtTheStartGiven) {
  SerialFile file = File();
  file.startIfMissing = 1000;
  file.haveStart = true;
  EXPECT_EQ(Consecutive(1000, 3), Take(file, 3));
  // The file holds the next number to give, not the last one given.
  EXPECT_EQ("1003\n", Contents("serial.txt"));
  // Once it is there, it is the file that counts.
  file.startIfMissing = 5;
  EXPECT_EQ(Consecutive(1003, 1), Take(file, 1));
  // The lock file stays beside the serial file after the takes. The names are sorted because a
  // folder is read in no fixed order.
  EXPECT_EQ((std::vector<std::string>{".serial.txt.lock", "serial.txt"}), [&] {
    std::vector<std::string> names = Entries();
    std::sort(names.begin(), names.end());
    return names;
  }());
}

TEST_F(SerialFileTest, AMissingFileWithoutAStartIsRefused) {
  uint64_t number = 7;
  std::string why;
  EXPECT_EQ(SerialTake::Failed, TakeSerial(File(), &number, &why));
  EXPECT_THAT(why, HasSubstr("no such serial file: give --serial-start N"));
  // A failed take leaves the caller's number untouched.
  EXPECT_EQ(7U, number);
  EXPECT_FALSE(PeekNextSerial(File(), &number, &why));
  EXPECT_THAT(why, HasSubstr("--serial-start"));
}

TEST_F(SerialFileTest, PeekTakesNothing) {
  Put("serial.txt", "41\n");
  uint64_t next = 0;
  std::string why;
  ASSERT_TRUE(PeekNextSerial(File(), &next, &why)) << why;
  EXPECT_EQ(41U, next);
  EXPECT_EQ("41\n", Contents("serial.txt"));
  EXPECT_EQ(Consecutive(41, 1), Take(File(), 1));
}

// The number in the file may be one above the largest: taking 65535 still works and leaves 65536,
// which is then refused and stays in the file.
TEST_F(SerialFileTest, ANumberAboveTheLargestIsNotTaken) {
  Put("serial.txt", "65535\n");
  SerialFile file = File();
  file.largest = 65535;
  EXPECT_EQ(Consecutive(65535, 1), Take(file, 1));
  uint64_t number = 0;
  std::string why;
  EXPECT_EQ(SerialTake::DoesNotFit, TakeSerial(file, &number, &why));
  EXPECT_THAT(why, HasSubstr("the next serial number 65536 is above the format's largest, 65535"));
  EXPECT_EQ("65536\n", Contents("serial.txt"));
  // The last 64-bit number cannot be taken even when the format allows it, since the file would
  // have to hold the one after it. The missing line end is accepted.
  Put("serial.txt", "18446744073709551615");
  file.largest = UINT64_MAX;
  EXPECT_EQ(SerialTake::DoesNotFit, TakeSerial(file, &number, &why));
  EXPECT_THAT(why, HasSubstr("has no number after it"));
}

TEST_F(SerialFileTest, WhatIsNotANumberIsRefusedAndLeftAlone) {
  // Digits with at most one line end are a number, nothing else: no space, sign, prefix or second
  // line. 18446744073709551616 is one more than 64 bits hold.
  for (const std::string& text : std::vector<std::string>{"", "\n", "12 \n", "-1\n", "0x10\n", "1\n2\n",
                                                          "18446744073709551616\n", std::string(100, '1')}) {
    Put("serial.txt", text);
    uint64_t number = 0;
    std::string why;
    EXPECT_EQ(SerialTake::Failed, TakeSerial(File(), &number, &why)) << text;
    EXPECT_THAT(why, HasSubstr("does not hold the next serial number")) << text;
    EXPECT_EQ(text, Contents("serial.txt"));
  }
}

// Together the two lists must hold 1 to 1000 without a gap or a double, however the threads
// interleave, and each thread must see its own numbers rise.
TEST_F(SerialFileTest, TwoThreadsGetDistinctConsecutiveNumbers) {
  SerialFile file = File();
  file.startIfMissing = 1;
  file.haveStart = true;
  std::vector<uint64_t> first;
  std::vector<uint64_t> second;
  std::thread other([&] { first = Take(file, kTakes / 2); });
  second = Take(file, kTakes / 2);
  // first belongs to the other thread until this join.
  other.join();
  std::vector<uint64_t> all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Consecutive(1, kTakes), all);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  EXPECT_EQ(std::to_string(kTakes + 1) + "\n", Contents("serial.txt"));
}

// A child that takes count numbers and writes them to fd as they come.
pid_t TakingChild(const SerialFile& file, int count, int fd) {
  const pid_t child = fork();
  // The parent returns here with the child's id; the loop below runs in the child alone.
  if (child != 0) return child;
  for (int i = 0; i < count; ++i) {
    uint64_t number = 0;
    std::string why;
    if (TakeSerial(file, &number, &why) != SerialTake::Taken) _exit(1);
    // A pipe takes a write this small in one piece, so two children can share it without mixing
    // their bytes.
    if (write(fd, &number, sizeof number) != static_cast<ssize_t>(sizeof number)) _exit(1);
  }
  // _exit, not a return: the child must not go on with the test run or its TearDown as a copy of
  // the parent.
  _exit(0);
}

// Ends when no process holds the pipe's write end any more, so the caller must close its own
// first.
std::vector<uint64_t> ReadNumbers(int fd) {
  std::vector<uint64_t> numbers;
  uint64_t number = 0;
  while (read(fd, &number, sizeof number) == static_cast<ssize_t>(sizeof number)) numbers.push_back(number);
  return numbers;
}

// The exit status, 128 plus the signal's number for a killed child as shells have it (137 for
// SIGKILL), or -1 if the wait fails.
int ExitOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SerialFileTest, TwoProcessesGetDistinctConsecutiveNumbers) {
  Put("serial.txt", "500000\n");
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const pid_t first = TakingChild(File(), kTakes / 2, pipeFds[1]);
  const pid_t second = TakingChild(File(), kTakes / 2, pipeFds[1]);
  // The children have their own copies. Left open here, this one would keep ReadNumbers waiting
  // for ever.
  close(pipeFds[1]);
  // Read before waiting for the children, so that a full pipe cannot hold them up.
  std::vector<uint64_t> all = ReadNumbers(pipeFds[0]);
  close(pipeFds[0]);
  EXPECT_EQ(0, ExitOf(first));
  EXPECT_EQ(0, ExitOf(second));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(Consecutive(500000, kTakes), all);
  EXPECT_EQ(std::to_string(500000 + kTakes) + "\n", Contents("serial.txt"));
}

TEST_F(SerialFileTest, ANumberTakenByAProcessKilledIsSkippedNotReused) {
  Put("serial.txt", "77\n");
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  const pid_t child = fork();
  if (child == 0) {
    uint64_t number = 0;
    std::string why;
    if (TakeSerial(File(), &number, &why) != SerialTake::Taken) _exit(1);
    if (write(pipeFds[1], &number, sizeof number) != static_cast<ssize_t>(sizeof number)) _exit(1);
    // Killed with the number taken and never used.
    kill(getpid(), SIGKILL);
    // Reached only if the signal could not be sent; the status then differs from the one expected.
    _exit(2);
  }
  close(pipeFds[1]);
  const std::vector<uint64_t> taken = ReadNumbers(pipeFds[0]);
  close(pipeFds[0]);
  EXPECT_EQ(128 + SIGKILL, ExitOf(child));
  EXPECT_EQ(std::vector<uint64_t>{77}, taken);
  // The file moved on to 78 before the child was given 77, so its death costs a number and repeats
  // none.
  EXPECT_EQ(Consecutive(78, 1), Take(File(), 1));
}

TEST_F(SerialFileTest, FollowsALinkOfOnesOwnAndKeepsIt) {
  ASSERT_EQ(0, mkdir(Path("line3").c_str(), 0755));
  Put("line3/serial", "9\n");
  ASSERT_EQ(0, symlink("line3/serial", Path("serial.txt").c_str()));
  EXPECT_EQ(Consecutive(9, 2), Take(File(), 2));
  // The update goes to the file the link leads to; replacing the name serial.txt itself would have
  // turned the link into a plain file.
  EXPECT_EQ("11\n", Contents("line3/serial"));
  struct stat info {};
  ASSERT_EQ(0, lstat(Path("serial.txt").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(SerialFileTest, ALinkAnotherUserPlantedIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link that another user owns";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(0, mkdir(Path("shared").c_str(), 01777));
  // mkdir's mode is narrowed by the umask, so it is set again in full: a folder open to all users
  // with the sticky bit, as /tmp is.
  ASSERT_EQ(0, chmod(Path("shared").c_str(), 01777));
  Put("private", "5\n");
  ASSERT_EQ(0, symlink("../private", Path("shared/serial").c_str()));
  // lchown changes the owner of the link itself and not of the file it leads to.
  ASSERT_EQ(0, lchown(Path("shared/serial").c_str(), kNobody, kNobody));
  SerialFile file = File("shared/serial");
  uint64_t number = 0;
  std::string why;
  EXPECT_EQ(SerialTake::Failed, TakeSerial(file, &number, &why));
  EXPECT_THAT(why, HasSubstr("made by another user (uid 65534)"));
  EXPECT_FALSE(PeekNextSerial(file, &number, &why));
  EXPECT_EQ("5\n", Contents("private"));
  // The refusal comes without a lock file left in the shared folder.
  EXPECT_EQ(std::vector<std::string>{"serial"}, Entries("/shared"));
}

TEST_F(SerialFileTest, WhatIsNotAFileIsRefused) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));  // no writer: a read would wait for ever
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0755));
  for (const std::string name : {"fifo", "folder"}) {
    SerialFile file = File(name);
    // With a start allowed, the refusal can only come from what the path is, not from a missing
    // start number.
    file.haveStart = true;
    uint64_t number = 0;
    std::string why;
    EXPECT_EQ(SerialTake::Failed, TakeSerial(file, &number, &why)) << name;
    EXPECT_THAT(why, HasSubstr(Path(name) + ": Is a")) << name;
  }
}

}  // namespace

}  // namespace qbxflash
