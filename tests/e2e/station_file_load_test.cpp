// write and verify reading FILE: a FILE whose blocks would take more than
// --max-size is refused before any is held, a FILE that does not fit in the
// memory the run may have ends as a file that cannot be loaded (the report
// written), and Ctrl-C or SIGTERM while a large FILE is read ends the
// command at once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/json_value.h"
#include "e2e/station_session.h"
#include "formats/record_encoder.h"

namespace {

using e2e::CatchesSignal;

using testing::HasSubstr;
using testing::Not;

const char kReport[] = "report.json";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// One byte in each of blocks blocks from address 0, S3 records.
std::string SparseRecords(uint32_t blocks) {
  std::string text;
  text.reserve(size_t{blocks} * 20 + 16);
  for (uint32_t block = 0; block < blocks; ++block) text += qbxflash::RecordLine('3', block << 8, {0x5A});
  return text + "S70500000000FA\r\n";
}

e2e::JsonValue ReadReport(const e2e::TempDir& dir) { return e2e::ParsedJson(dir.Read(kReport)); }

// A FILE over the limit (64 MiB of blocks unless --max-size says) is
// refused as a file that cannot be loaded; no port is opened.
TEST(StationFileLoadTest, BlocksOverMaxSizeAreRefusedBeforeThePortOpens) {
  const struct {
    const char* name;
    uint32_t blocks;
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {"WriteOverTheDefault",
       300000,
       {"write", e2e::kImageFile},
       "qbxflash: IN.S19: its 300000 blocks would take 76800000 bytes, more than the 67108864 that "
       "--max-size allows\n"},
      {"VerifyOverTheDefault",
       300000,
       {"verify", e2e::kImageFile},
       "qbxflash: IN.S19: its 300000 blocks would take 76800000 bytes, more than the 67108864 that "
       "--max-size allows\n"},
      {"WriteOverOneGiven",
       5,
       {"write", e2e::kImageFile, "--max-size", "1K"},
       "qbxflash: IN.S19: its 5 blocks would take 1280 bytes, more than the 1024 that --max-size allows\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.Write(e2e::kImageFile, SparseRecords(c.blocks));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", dir.File("no-such-port"), "--report", kReport});
    const e2e::ScriptedRun run = e2e::RunScripted(dir, args, "");
    EXPECT_EQ(2, run.status) << run.errors;
    EXPECT_EQ(c.complaint, run.errors);
    EXPECT_EQ("2", ReadReport(dir)["status"]);
  }
}

// The limit is exact: blocks of exactly --max-size bytes are written.
TEST(StationFileLoadTest, BlocksOfExactlyMaxSizeAreWritten) {
  e2e::StationSession unit;
  unit.dir.Write(e2e::kImageFile, SparseRecords(4));
  ASSERT_TRUE(unit.Start());
  const e2e::ScriptedRun run = unit.Run({"write", e2e::kImageFile, "--max-size", "1024", "--quiet"});
  EXPECT_EQ(0, run.status) << run.errors;
  const e2e::BlockMap flash = unit.Flash();
  for (uint32_t block = 0; block < 4; ++block) {
    ASSERT_EQ(1u, flash.count(block << 8)) << block;
    EXPECT_EQ(0x5A, flash.at(block << 8)[0]) << block;
  }
}

// Under ulimit -v, a FILE of 1,000,000 blocks (260 MB held) does not fit:
// the command says so and ends with 2, its report written.
TEST(StationFileLoadTest, AFileThatDoesNotFitInMemoryEndsAsOneThatCannotBeLoaded) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any ulimit -v leaves; this "
                    "case runs in a build without sanitizers";
  }
  e2e::TempDir dir;
  dir.Write(e2e::kImageFile, SparseRecords(1000000));
  const std::string command = "cd '" + dir.path + "' && (ulimit -v 150000 && exec '" + QBXFLASH_PATH +
                              "' write " + e2e::kImageFile + " --max-size 1G --port '" +
                              dir.File("no-such-port") + "' --report " + kReport +
                              ") </dev/null >/dev/null 2>errors";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(2, WEXITSTATUS(status)) << dir.Read("errors");
  EXPECT_EQ("qbxflash: IN.S19: not enough memory to hold its blocks\n", dir.Read("errors"));
  EXPECT_EQ("2", ReadReport(dir)["status"]);
}

// A FILE that is not sound is refused, and its findings say so, not what
// the interactive run would program of it.
TEST(StationFileLoadTest, FindingsOfARefusedFileSayItIsRefused) {
  std::string badChecksum = qbxflash::RecordLine('1', 0x200, {1, 2});
  badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
  std::string badDigit = qbxflash::RecordLine('1', 0x300, {1, 2});
  badDigit[9] = 'G';
  const std::string text = qbxflash::RecordLine('1', 0x100, {1, 2}) + badChecksum + badDigit +
                           "S9030000FD\r\n";
  for (const char* command : {"write", "verify"}) {
    SCOPED_TRACE(command);
    e2e::TempDir dir;
    dir.Write(e2e::kImageFile, text);
    const e2e::ScriptedRun run =
        e2e::RunScripted(dir, {command, e2e::kImageFile, "--port", dir.File("no-such-port")}, "");
    EXPECT_EQ(2, run.status);
    EXPECT_THAT(run.errors, HasSubstr("IN.S19:2: checksum mismatch: the record gives"));
    EXPECT_THAT(run.errors,
                HasSubstr("IN.S19:3: 'G' in column 10 is not a hex digit; the file is refused\n"));
    EXPECT_THAT(run.errors,
                HasSubstr("IN.S19:4: checksum mismatch: the record gives FD, its bytes call for FC; "
                          "the file is refused\n"));
    EXPECT_THAT(run.errors, Not(HasSubstr("the run")));
    EXPECT_THAT(run.errors,
                testing::EndsWith("qbxflash: IN.S19 is not sound: nothing is sent to the unit\n"));
  }
}

// A FILE of 256 MiB (a hole: no disk is used) takes a while to read, so the
// signal comes while it is read; without a look at the signals meanwhile the
// command would read it all and end as a file that is not sound.
TEST(StationFileLoadTest, AnEndingSignalWhileFileIsReadEndsTheCommand) {
  const struct {
    const char* command;
    int signal;
  } cases[] = {{"write", SIGINT}, {"write", SIGTERM}, {"verify", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + strsignal(c.signal));
    e2e::TempDir dir;
    dir.Write(e2e::kImageFile, "");
    ASSERT_EQ(0, truncate(dir.File(e2e::kImageFile).c_str(), 256 << 20));
    e2e::Process qbx;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err = open(dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    e2e::StartWithDescriptors(qbx, dir,
                              {c.command, e2e::kImageFile, "--port", dir.File("no-such-port"), "--report",
                               kReport},
                              null, null, err);
    close(null);
    close(err);
    while (qbx.Running() && !CatchesSignal(qbx.pid, c.signal)) usleep(1000);
    qbx.Signal(c.signal);
    ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
    EXPECT_TRUE(WIFEXITED(qbx.waitStatus));
    EXPECT_EQ(128 + c.signal, qbx.status) << dir.Read("errors");
    EXPECT_EQ("qbxflash: IN.S19: stopped while it was read\n", dir.Read("errors"));
    EXPECT_EQ(std::to_string(128 + c.signal), ReadReport(dir)["status"]);
  }
}

}  // namespace
