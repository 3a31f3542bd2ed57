// The files write, verify and read name besides the port (FILE, OUT, the
// report), end to end: a link another user planted is not followed, one
// file is never two of them, what can be known to fail is found before the
// port is opened, and the report is this command's or absent, with the
// mode and owner of the one it replaces.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/station_session.h"

namespace {

using e2e::kImageFile;
using e2e::WriteThreeBlocks;
using testing::HasSubstr;

constexpr uid_t kNobody = 65534;
const char kReport[] = "report.json";
const char kStale[] = "{\"command\":\"write\",\"ok\":true,\"status\":0}\n";

bool IsRoot() { return geteuid() == 0; }

// The unit saw nothing at all: the port was not opened.
void ExpectUntouched(e2e::StationSession& unit) {
  EXPECT_EQ(0, unit.sim.Stop());
  EXPECT_TRUE(unit.sim.ReadWire().messages.empty()) << unit.sim.Trace();
}

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
  return info;
}

// The names in the folder that are the program's temporary files.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".qbxflash-", 0) == 0) found.push_back(name);
  }
  return found;
}

struct FilesCase {
  const char* name;
  std::vector<std::string> args;  // "--port" and the unit's device follow
  std::string why;                // on standard error
};

void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

// shared/ is a sticky folder anyone may write to, as /tmp is; in it, a
// link that another user (nobody) made to a private file of the caller's.
struct PlantedLinkTest : testing::TestWithParam<FilesCase> {};

TEST_P(PlantedLinkTest, IsNotFollowed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to make a link that another user owns";
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  const std::string shared = unit.dir.File("shared");
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 01777));
  unit.dir.Write("private.txt", "private\n");
  ASSERT_EQ(0, chmod(unit.dir.File("private.txt").c_str(), 0600));
  ASSERT_EQ(0, symlink("../private.txt", (shared + "/planted").c_str()));
  ASSERT_EQ(0, lchown((shared + "/planted").c_str(), kNobody, kNobody));
  ASSERT_EQ(0, symlink("shared/planted", unit.dir.File("mine.json").c_str()));  // the caller's own
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));

  const e2e::ScriptedRun run = unit.Run(GetParam().args);
  EXPECT_EQ(2, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("shared/planted"));
  EXPECT_THAT(run.errors, HasSubstr(GetParam().why));
  EXPECT_EQ("private\n", unit.dir.Read("private.txt"));
  EXPECT_EQ(0600U, StatOf(unit.dir.File("private.txt")).st_mode & 07777);
  EXPECT_EQ(0U, StatOf(unit.dir.File("private.txt")).st_uid);
  EXPECT_TRUE(S_ISLNK(StatOf(shared + "/planted").st_mode));
  EXPECT_THAT(TemporaryFiles(shared), testing::IsEmpty());
  ExpectUntouched(unit);
}

const char kNotFollowed[] =
    "made by another user (uid 65534) in a folder others may write to; it is not followed";

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedLinkTest,
    testing::Values(
        FilesCase{"Report", {"write", kImageFile, "--report", "shared/planted"}, kNotFollowed},
        FilesCase{"ReadOut", {"read", "0x10000", "0x300", "shared/planted"}, kNotFollowed},
        FilesCase{"VerifyReport", {"verify", kImageFile, "--report", "shared/planted"}, kNotFollowed},
        // The caller's own link leads to the planted one.
        FilesCase{"ThroughALinkOfOnesOwn", {"write", kImageFile, "--report", "mine.json"}, kNotFollowed}),
    [](const testing::TestParamInfo<FilesCase>& caseInfo) { return std::string(caseInfo.param.name); });

// prepare's OUT is refused alike.
TEST(PlantedLinkPrepareTest, IsNotFollowed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to make a link that another user owns";
  e2e::TempDir dir;
  dir.Write("IN.S19", "S1050100AABB94\r\nS9030000FC\r\n");
  ASSERT_EQ(0, mkdir(dir.File("shared").c_str(), 0777));
  ASSERT_EQ(0, chmod(dir.File("shared").c_str(), 01777));
  dir.Write("private.txt", "private\n");
  ASSERT_EQ(0, symlink("../private.txt", dir.File("shared/planted").c_str()));
  ASSERT_EQ(0, lchown(dir.File("shared/planted").c_str(), kNobody, kNobody));
  const e2e::ScriptedRun run = e2e::RunScripted(dir, {"prepare", "IN.S19", "shared/planted"}, "");
  EXPECT_EQ(2, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr(kNotFollowed));
  EXPECT_EQ("private\n", dir.Read("private.txt"));
}

// The terminal's log alike, before the port is opened.
TEST(PlantedLinkLogTest, IsNotFollowed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to make a link that another user owns";
  e2e::TempDir dir;
  ASSERT_EQ(0, mkdir(dir.File("shared").c_str(), 0777));
  ASSERT_EQ(0, chmod(dir.File("shared").c_str(), 01777));
  dir.Write("private.txt", "private\n");
  ASSERT_EQ(0, symlink("../private.txt", dir.File("shared/planted").c_str()));
  ASSERT_EQ(0, lchown(dir.File("shared/planted").c_str(), kNobody, kNobody));
  e2e::Sim sim;
  ASSERT_TRUE(sim.Start(dir, {}));
  const e2e::ScriptedRun run = e2e::RunScripted(dir,
                                                {"terminal", "--port", sim.device, "--log", "shared/planted"},
                                                "");
  EXPECT_EQ(2, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr(kNotFollowed));
  EXPECT_EQ("private\n", dir.Read("private.txt"));
  EXPECT_EQ(0, sim.Stop());
  EXPECT_TRUE(sim.ReadWire().messages.empty()) << sim.Trace();
}

// A link in a shared folder that its owner made, or that the caller made,
// is the caller's to follow, as the kernel would.
TEST(SharedFolderLinkTest, TheFoldersOwnersLinkIsFollowed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to give the folder and the link to another user";
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  const std::string shared = unit.dir.File("shared");
  ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
  ASSERT_EQ(0, chmod(shared.c_str(), 01777));
  ASSERT_EQ(0, chown(shared.c_str(), kNobody, kNobody));
  unit.dir.Write("target.json", kStale);
  ASSERT_EQ(0, symlink("../target.json", (shared + "/report.json").c_str()));
  ASSERT_EQ(0, lchown((shared + "/report.json").c_str(), kNobody, kNobody));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run({"verify", kImageFile, "--report", "shared/report.json"});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(unit.dir.Read("target.json"), HasSubstr("\"ok\":true"));
  unit.Flash();
}

struct OneFileTest : testing::TestWithParam<FilesCase> {};

// Nothing is written, not even a report, and the unit is not touched.
TEST_P(OneFileTest, IsRefusedBeforeThePort) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  const std::string firmware = unit.dir.Read(kImageFile);
  ASSERT_EQ(0, symlink(kImageFile.c_str(), unit.dir.File("alias.s19").c_str()));
  ASSERT_EQ(0, mkdir(unit.dir.File("sub").c_str(), 0755));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run(GetParam().args);
  EXPECT_EQ(2, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr(GetParam().why));
  EXPECT_EQ(firmware, unit.dir.Read(kImageFile));
  EXPECT_FALSE(std::filesystem::exists(unit.dir.File("same.s19")));
  EXPECT_THAT(TemporaryFiles(unit.dir.path), testing::IsEmpty());
  ExpectUntouched(unit);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OneFileTest,
    testing::Values(FilesCase{"ReportIsFile",
                              {"write", kImageFile, "--report", kImageFile},
                              "FILE IN.S19 and --report IN.S19 are one file"},
                    FilesCase{"ReportLinksToFile",
                              {"verify", kImageFile, "--report", "alias.s19"},
                              "FILE IN.S19 and --report alias.s19 are one file"},
                    FilesCase{"ReportIsOutNotThereYet",
                              {"read", "0x10000", "0x300", "same.s19", "--report", "sub/../same.s19"},
                              "OUT same.s19 and --report sub/../same.s19 are one file"},
                    FilesCase{"SeveralUnits",
                              {"write", kImageFile, "--report", "./IN.S19", "--port", "/nonexistent/tty"},
                              "FILE IN.S19 and --report ./IN.S19 are one file"}),
    [](const testing::TestParamInfo<FilesCase>& caseInfo) { return std::string(caseInfo.param.name); });

struct OutBeforeThePortTest : testing::TestWithParam<FilesCase> {};

// What would make read throw away all it read is found first.
TEST_P(OutBeforeThePortTest, EndsWithStatus2) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  ASSERT_EQ(0, mkfifo(unit.dir.File("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(unit.dir.File("folder").c_str(), 0755));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  std::vector<std::string> args{"read", "0x10000", "0x300"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const e2e::ScriptedRun run = unit.Run(args);
  EXPECT_EQ(2, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr(GetParam().why));
  EXPECT_TRUE(S_ISFIFO(StatOf(unit.dir.File("fifo")).st_mode));
  EXPECT_TRUE(std::filesystem::is_empty(unit.dir.File("folder")));
  ExpectUntouched(unit);
}

INSTANTIATE_TEST_SUITE_P(
    Outs, OutBeforeThePortTest,
    testing::Values(FilesCase{"MissingFolder", {"none/OUT.S19"}, "none/OUT.S19: No such file or directory"},
                    FilesCase{"Fifo", {"fifo"}, "fifo: Is a FIFO; OUT must be a regular file"},
                    FilesCase{"Device", {"/dev/null"}, "/dev/null: Is a character device"},
                    FilesCase{"Directory", {"folder"}, "folder: Is a directory"},
                    // Worded by the command line or by the check of OUT, whichever finds it.
                    FilesCase{"EmptyName", {""}, ""},
                    // The report is set aside, and then tells why nothing was read.
                    FilesCase{"WithReport", {"folder", "--report", kReport}, "folder: Is a directory"}),
    [](const testing::TestParamInfo<FilesCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A folder the user may not write in (ro/, root's) stops OUT and the report
// before the port; an earlier report there stays, but with status 2 no
// script takes it for this command's.
TEST(ReadOnlyFolderTest, StopsOutAndTheReportBeforeThePort) {
  if (!IsRoot() || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const std::vector<std::vector<std::string>> commands = {
      {"read", "0x10000", "0x300", "ro/OUT.S19"},
      {"write", kImageFile, "--report", "ro/report.json"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    e2e::StationSession unit;
    WriteThreeBlocks(unit);
    ASSERT_EQ(0, chmod(unit.dir.path.c_str(), 0755));
    ASSERT_EQ(0, chmod(unit.dir.File(kImageFile).c_str(), 0644));
    ASSERT_EQ(0, mkdir(unit.dir.File("ro").c_str(), 0755));
    unit.dir.Write("ro/report.json", kStale);
    ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
    std::string line = "cd '" + unit.dir.path +
                       "' && /usr/bin/setpriv --reuid 65534 --regid 65534 --clear-groups " + QBXFLASH_PATH;
    for (const std::string& arg : command) line += " '" + arg + "'";
    line += " --port '" + unit.sim.device + "' 2>errors.txt >/dev/null";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status));
    EXPECT_THAT(unit.dir.Read("errors.txt"),
                HasSubstr("Permission denied (no file can be made in its folder ro)"));
    EXPECT_FALSE(std::filesystem::exists(unit.dir.File("ro/OUT.S19")));
    ExpectUntouched(unit);
  }
}

// The report replaces an earlier one whole, with its mode and owner.
TEST(ReportFileTest, KeepsTheModeAndOwnerOfTheReportItReplaces) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  unit.dir.Write(kReport, kStale);
  const std::string report = unit.dir.File(kReport);
  const uid_t owner = IsRoot() ? kNobody : geteuid();
  const gid_t group = IsRoot() ? kNobody : getegid();
  ASSERT_EQ(0, chown(report.c_str(), owner, group));
  ASSERT_EQ(0, chmod(report.c_str(), 0600));
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  const e2e::ScriptedRun run = unit.Run({"verify", kImageFile, "--report", kReport});
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_EQ("", run.errors);
  const struct stat info = StatOf(report);
  EXPECT_EQ(0600U, info.st_mode & 07777);
  EXPECT_EQ(owner, info.st_uid);
  EXPECT_EQ(group, info.st_gid);
  EXPECT_THAT(unit.dir.Read(kReport), HasSubstr("\"command\":\"verify\""));
  unit.Flash();
}

// A report that cannot be written at the end (here past the file size
// limit, as on a full disk) leaves no report: never the earlier unit's.
TEST(ReportFileTest, AReportNotWrittenLeavesNoEarlierOneBehind) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  unit.dir.Write(kReport, kStale);
  ASSERT_TRUE(unit.Start({"--flash-in", kImageFile}));
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit small = saved;
  small.rlim_cur = 200;  // less than the report, more than what goes to standard error
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const e2e::ScriptedRun run = unit.Run({"verify", kImageFile, "--quiet", "--report", kReport});
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
  EXPECT_EQ(0, run.status) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("report.json: the report is not written: File too large"));
  EXPECT_FALSE(std::filesystem::exists(unit.dir.File(kReport)));
  EXPECT_THAT(TemporaryFiles(unit.dir.path), testing::IsEmpty());
  unit.Flash();
}

// Killed outright while it works on the unit, the command leaves no report,
// and no earlier one either.
TEST(ReportFileTest, IsSetAsideBeforeTheUnitIsTouched) {
  e2e::StationSession unit;
  WriteThreeBlocks(unit);
  unit.dir.Write(kReport, kStale);
  ASSERT_TRUE(unit.Start({"--silent-after", "1"}));
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(unit.dir.File("out.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(unit.dir.File("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  e2e::Process qbx;
  e2e::StartWithDescriptors(qbx, unit.dir,
                            {"write", kImageFile, "--json", "--report", kReport, "--timeout", "15", "--port",
                             unit.sim.device},
                            in, out, err);
  close(in);
  close(out);
  close(err);
  bool programmed = false;
  for (int waited = 0; waited < e2e::kHangGuardMs && !programmed && qbx.Running(); waited += 10) {
    programmed = unit.dir.Read("out.json").find("\"action\":\"programmed\"") != std::string::npos;
    if (!programmed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(programmed) << unit.dir.Read("errors");
  qbx.Signal(SIGKILL);
  ASSERT_TRUE(qbx.Wait(e2e::kHangGuardMs));
  EXPECT_FALSE(std::filesystem::exists(unit.dir.File(kReport))) << unit.dir.Read(kReport);
  unit.sim.Stop();
}

}  // namespace
