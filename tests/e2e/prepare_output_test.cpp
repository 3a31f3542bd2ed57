// --prepare's OUT end to end: only a regular file is replaced (a symbolic
// link is written through to one), an existing OUT keeps its mode and owner,
// and an ending signal leaves neither a temporary file nor a new OUT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "formats/record_encoder.h"

namespace {

using e2e::CatchesSignal;

using testing::HasSubstr;
using testing::IsEmpty;

const char kIn[] = "IN.S19";
const char kOut[] = "OUT.S19";
const char kSmall[] = "S1050100AABB94\r\nS9030000FC\r\n";
const char kOld[] = "old contents\r\n";

// What --prepare writes of kSmall, as its first line shows.
const char kPreparedStart[] = "S123010";

// The names in the folder that are the program's temporary files.
std::vector<std::string> TemporaryFiles(const e2e::TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".qbxflash-", 0) == 0) found.push_back(name);
  }
  return found;
}

mode_t TypeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

bool IsRoot() { return geteuid() == 0; }

TEST(PrepareOutputTest, RefusesWhatIsNotARegularFile) {
  const struct {
    const char* name;
    std::function<bool(const e2e::TempDir&)> make;  // makes OUT; false when it cannot be made here
    const char* why;
  } cases[] = {
      {"FIFO", [](const e2e::TempDir& d) { return mkfifo(d.File(kOut).c_str(), 0644) == 0; }, "Is a FIFO"},
      {"directory", [](const e2e::TempDir& d) { return mkdir(d.File(kOut).c_str(), 0755) == 0; },
       "Is a directory"},
      {"device node",
       [](const e2e::TempDir& d) { return mknod(d.File(kOut).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "Is a character device"},
      {"dangling link", [](const e2e::TempDir& d) { return symlink("nowhere", d.File(kOut).c_str()) == 0; },
       "Is a symbolic link to nothing"},
      {"link to a device",
       [](const e2e::TempDir& d) { return symlink("/dev/null", d.File(kOut).c_str()) == 0; },
       "Is a symbolic link to /dev/null (Is a character device)"},
      {"link to a directory", [](const e2e::TempDir& d) { return symlink(".", d.File(kOut).c_str()) == 0; },
       "(Is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.Write(kIn, kSmall);
    if (!c.make(dir)) {
      ASSERT_FALSE(IsRoot()) << "cannot make " << c.name << ": " << strerror(errno);
      continue;  // a device node needs root
    }
    const mode_t type = TypeOf(dir.File(kOut));
    const e2e::ScriptedRun run = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
    EXPECT_EQ(2, run.status);
    EXPECT_THAT(run.errors, HasSubstr(std::string(kOut) + ": "));
    EXPECT_THAT(run.errors, HasSubstr(c.why));
    EXPECT_THAT(run.errors, HasSubstr("OUT must be a regular file"));
    EXPECT_EQ(type, TypeOf(dir.File(kOut)));
    EXPECT_THAT(TemporaryFiles(dir), IsEmpty());
  }
}

// The link stays, and the file it leads to, in another folder, is replaced.
TEST(PrepareOutputTest, WritesThroughALinkToARegularFile) {
  e2e::TempDir dir;
  e2e::TempDir elsewhere;
  dir.Write(kIn, kSmall);
  elsewhere.Write("target.s19", kOld);
  ASSERT_EQ(0, symlink(elsewhere.File("target.s19").c_str(), dir.File(kOut).c_str()));
  const e2e::ScriptedRun run = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ(S_IFLNK, TypeOf(dir.File(kOut)));
  EXPECT_THAT(elsewhere.Read("target.s19"), testing::StartsWith(kPreparedStart));
  EXPECT_THAT(TemporaryFiles(dir), IsEmpty());
  EXPECT_THAT(TemporaryFiles(elsewhere), IsEmpty());
}

TEST(PrepareOutputTest, KeepsTheModeAndOwnerOfOut) {
  e2e::TempDir dir;
  dir.Write(kIn, kSmall);
  dir.Write(kOut, kOld);
  const std::string out = dir.File(kOut);
  ASSERT_EQ(0, chmod(out.c_str(), 0640));
  const uid_t owner = IsRoot() ? 65534 : geteuid();
  const gid_t group = IsRoot() ? 65534 : getegid();
  ASSERT_EQ(0, chown(out.c_str(), owner, group));
  const e2e::ScriptedRun run = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ("", run.errors);
  struct stat info {};
  ASSERT_EQ(0, stat(out.c_str(), &info));
  EXPECT_EQ(0640U, info.st_mode & 07777);
  EXPECT_EQ(owner, info.st_uid);
  EXPECT_EQ(group, info.st_gid);
  EXPECT_THAT(dir.Read(kOut), testing::StartsWith(kPreparedStart));
}

// A user who may replace OUT but not give it away: OUT is written, is that
// user's now, and standard error says so.
TEST(PrepareOutputTest, TellsAnOwnerThatCannotBeKept) {
  if (!IsRoot() || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  e2e::TempDir dir;
  dir.Write(kIn, kSmall);
  dir.Write(kOut, kOld);
  ASSERT_EQ(0, chmod(dir.path.c_str(), 0777));
  ASSERT_EQ(0, chmod(dir.File(kOut).c_str(), 0664));
  const std::string command =
      "cd '" + dir.path +
      "' && /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups " QBXFLASH_PATH
      " --prepare IN.S19 OUT.S19 2>errors.txt";
  EXPECT_EQ(0, std::system(command.c_str()));
  EXPECT_THAT(dir.Read("errors.txt"),
              HasSubstr("OUT.S19: its owner cannot be kept: Operation not permitted"));
  struct stat info {};
  ASSERT_EQ(0, stat(dir.File(kOut).c_str(), &info));
  EXPECT_EQ(65534U, info.st_uid);
  EXPECT_EQ(0664U, info.st_mode & 07777);
  EXPECT_THAT(dir.Read(kOut), testing::StartsWith(kPreparedStart));
}

// A folder the user cannot write in is what stops OUT, and the message
// says so rather than blame OUT.
TEST(PrepareOutputTest, TellsThatOutsFolderCannotBeWritten) {
  if (!IsRoot() || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  e2e::TempDir dir;
  dir.Write(kIn, kSmall);
  ASSERT_EQ(0, chmod(dir.path.c_str(), 0755));
  ASSERT_EQ(0, chmod(dir.File(kIn).c_str(), 0644));
  const std::string command =
      "cd '" + dir.path +
      "' && /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups " QBXFLASH_PATH
      " --prepare IN.S19 OUT.S19 2>/dev/stdout";
  std::string errors;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  char chunk[512];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) errors.append(chunk, got);
  EXPECT_EQ(2, WEXITSTATUS(pclose(pipe)));
  EXPECT_EQ("qbxflash: OUT.S19: Permission denied (no file can be made in its folder .)\n", errors);
}

// 32768 blocks apart, each with one byte: a small IN whose OUT takes long
// enough to write that a signal sent once its temporary file is there comes
// while it is written.
std::string SparseImage() {
  std::string text;
  for (uint32_t block = 0; block < 32768; ++block) {
    text += qbxflash::RecordLine('3', 0x100000 + block * 256, {static_cast<uint8_t>(block)});
  }
  return text + "S70500000000FA\r\n";
}

// Waits until a temporary file appears in the folder watched by fd.
testing::AssertionResult WaitForTemporaryFile(int fd) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, e2e::kHangGuardMs) != 1) return testing::AssertionFailure() << "no temporary file";
    const ssize_t got = read(fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string(event->name).rfind(".qbxflash-prepare-", 0) == 0) {
        return testing::AssertionSuccess();
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

struct EndingCase {
  int signal;
  bool exits;  // by an exit status of 128 + the signal; otherwise by the signal itself
};

TEST(PrepareOutputTest, AnEndingSignalLeavesNoTemporaryFile) {
  const EndingCase cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGQUIT, false}};
  // SIGQUIT's core dump is not what is looked at.
  const rlimit noCore{0, 0};
  ASSERT_EQ(0, setrlimit(RLIMIT_CORE, &noCore));
  const std::string image = SparseImage();
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    e2e::TempDir dir;
    dir.Write(kIn, image);
    dir.Write(kOut, kOld);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_CREATE), 0);
    e2e::Process qbx;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    e2e::StartWithDescriptors(qbx, dir, {"--prepare", kIn, kOut}, null, null, null);
    close(null);
    EXPECT_TRUE(WaitForTemporaryFile(watch));
    close(watch);
    qbx.Signal(c.signal);
    ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
    if (c.exits) {
      EXPECT_TRUE(WIFEXITED(qbx.waitStatus));
      EXPECT_EQ(128 + c.signal, qbx.status);
    } else {
      EXPECT_TRUE(WIFSIGNALED(qbx.waitStatus) && WTERMSIG(qbx.waitStatus) == c.signal);
    }
    EXPECT_THAT(TemporaryFiles(dir), IsEmpty());
    EXPECT_EQ(kOld, dir.Read(kOut));
  }
}

// A file of 256 MiB without data (a hole: no disk is used) takes a while to
// check, so Ctrl-C comes during the check.
TEST(PrepareOutputTest, CtrlCDuringCheckExitsWith130) {
  e2e::TempDir dir;
  dir.Write(kIn, "");
  ASSERT_EQ(0, truncate(dir.File(kIn).c_str(), 256 << 20));
  e2e::Process qbx;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  e2e::StartWithDescriptors(qbx, dir, {"--check", kIn}, null, null, null);
  close(null);
  while (qbx.Running() && !CatchesSignal(qbx.pid, SIGINT)) usleep(1000);
  qbx.Signal(SIGINT);
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  EXPECT_TRUE(WIFEXITED(qbx.waitStatus));
  EXPECT_EQ(130, qbx.status);
}

}  // namespace
