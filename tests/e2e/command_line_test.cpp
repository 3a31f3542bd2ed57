// qbxflash's command line end to end: a usage error says exactly what is
// wrong, and output that cannot be written is not taken for done.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using testing::HasSubstr;

TEST(CommandLineTest, UsageErrorsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--com"}, "qbxflash: --com needs a value N=DEVICE\n"},
      {{"--com="}, "qbxflash: --com needs a value N=DEVICE\n"},
      {{"fw.srec"}, "qbxflash: unexpected argument fw.srec\n"},
      {{"--com", "2=/dev/ttyUSB0", "extra"}, "qbxflash: unexpected argument extra\n"},
      {{"--bogus"}, "qbxflash: unknown option --bogus\n"},
      {{"--check", "IN.S19", "--list-ports"}, "qbxflash: --check and --list-ports cannot be combined\n"},
      {{"--list-ports", "--prepare", "IN.S19", "OUT.S19"},
       "qbxflash: --prepare and --list-ports cannot be combined\n"},
      {{"--check"}, "qbxflash: --check needs a value FILE\n"},
      {{"--prepare", "IN.S19"}, "qbxflash: --prepare needs two values IN OUT\n"},
  };
  e2e::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const e2e::ScriptedRun run = e2e::RunScripted(dir, c.args, "");
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("", run.output);
    EXPECT_THAT(run.errors, testing::StartsWith(c.error));
    EXPECT_THAT(run.errors, HasSubstr("usage: qbxflash"));
  }
}

// Standard output on a full disk: the text is lost, and the exit status and
// standard error say so, as for any tool of the system.
TEST(CommandLineTest, OutputThatCannotBeWrittenFailsTheStep) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--help"}, 1},          {{"--version"}, 1}, {{"--list-ports"}, 1},    {{"--check", "IN.S19"}, 2},
      {{"check", "IN.S19"}, 2}, {{"ports"}, 1},     {{"write", "--help"}, 1}, {{"terminal", "--help"}, 1},
  };
  e2e::TempDir dir;
  dir.Write("IN.S19", "S1050100AABB94\r\nS9030000FC\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const int err = open(dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_TRUE(in >= 0 && full >= 0 && err >= 0);
    e2e::Process qbx;
    e2e::StartWithDescriptors(qbx, dir, c.args, in, full, err);
    close(in);
    close(full);
    close(err);
    ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
    EXPECT_EQ(c.status, qbx.status);
    EXPECT_EQ("qbxflash: standard output: No space left on device\n", dir.Read("errors"));
  }
}

}  // namespace
