// The report of --report: its text, its atomic write into a folder of its
// own, and the paths it refuses to replace.
#include "station/report_file.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qbxflash {

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-12-24T06:15:02Z.
const system_clock::time_point kStarted = system_clock::from_time_t(1798092902);

// Goes with kSomeReportText below: a value changed here must change there too. The seconds are
// deliberately not the 75 s between start and finish, so the text shows that the field itself is
// printed. The failed and different counts are not set, and the text expects 0 for them.
StationReport SomeReport() {
  StationReport report;
  report.version = "1.0.0";
  report.flow = StationFlow::Write;
  report.file = "fw \"new\".srec";
  report.fileSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  report.port = "/dev/ttyUSB0";
  report.baud = 115200;
  report.started = kStarted;
  report.finished = kStarted + seconds(75);
  report.counts.blocks = 3;
  report.counts.programmed = 2;
  report.counts.skipped = 1;
  report.counts.retries = 1;
  report.seconds = 74.5;
  report.ok = true;
  report.status = 0;
  report.written = {0x10000, 0x10200};
  return report;
}

const char kSomeReportText[] =
    R"({"version":"1.0.0","command":"write","file":"fw \"new\".srec",)"
    R"("file_sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
    R"("port":"/dev/ttyUSB0","baud":115200,"started":"2026-12-24T06:15:02Z","finished":"2026-12-24T06:16:17Z",)"
    R"("blocks":3,"programmed":2,"skipped":1,"retries":1,"failed":0,"different":0,"seconds":74.500,)"
    R"("ok":true,"status":0,"reason":"","written":[65536,66048]})"
    "\n";

TEST(ReportFile, IsoUtcTimes) {
  EXPECT_EQ("1970-01-01T00:00:00Z", IsoUtc(system_clock::from_time_t(0)));
  EXPECT_EQ("2026-12-24T06:15:02Z", IsoUtc(kStarted));
  // Whole seconds: a fraction is dropped, not rounded up.
  EXPECT_EQ("2026-12-24T06:15:02Z", IsoUtc(kStarted + std::chrono::milliseconds(999)));
  // The last second of a leap day in a century year that is a leap year, because 2000 divides by
  // 400; one second more would be 1 March.
  EXPECT_EQ("2000-02-29T23:59:59Z", IsoUtc(system_clock::from_time_t(951868799)));
}

TEST(ReportFile, TheReportIsOneLineOfJson) { EXPECT_EQ(kSomeReportText, ReportText(SomeReport())); }

TEST(ReportFile, ReadAndVerifyNameTheirCommand) {
  StationReport report = SomeReport();
  report.flow = StationFlow::Verify;
  EXPECT_NE(std::string::npos, ReportText(report).find(R"("command":"verify")"));
  report.flow = StationFlow::Read;
  EXPECT_NE(std::string::npos, ReportText(report).find(R"("command":"read")"));
}

// Gives each test a new folder of its own, so that listing the folder shows whether a write left a
// temporary file behind.
class ReportFileWrite : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/qbx_report_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    folder_ = name;
  }
  // unlink removes links themselves and not their targets, but it does not remove folders, and
  // rmdir needs an empty one. A test that makes a subfolder must therefore remove it itself.
  void TearDown() override {
    for (const std::string& entry : Entries()) unlink((folder_ + "/" + entry).c_str());
    rmdir(folder_.c_str());
  }

  // Names starting with a dot are listed too, apart from "." and "..", so a hidden temporary file
  // would be noticed. The order is whatever readdir gives, so only lists of one name are compared
  // directly.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
};

// A file that cannot be opened gives an empty text, which no expected content here equals.
std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ReportFileWrite, WritesTheReportAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(WriteReportFile(Path("report.json"), SomeReport()));
  EXPECT_EQ(kSomeReportText, Contents(Path("report.json")));
  EXPECT_EQ(std::vector<std::string>{"report.json"}, Entries());
}

TEST_F(ReportFileWrite, ReplacesAnEarlierReport) {
  { std::ofstream(Path("report.json")) << "an earlier report that is longer than the new one is not"; }
  // Differs from the fixture in two fields, so the expected text is built with ReportText; the
  // exact wording is checked elsewhere.
  StationReport report = SomeReport();
  report.ok = false;
  report.status = 1;
  ASSERT_TRUE(WriteReportFile(Path("report.json"), report));
  EXPECT_EQ(ReportText(report), Contents(Path("report.json")));
  EXPECT_EQ(std::vector<std::string>{"report.json"}, Entries());
}

TEST_F(ReportFileWrite, FollowsALinkToARegularFileAndKeepsTheLink) {
  { std::ofstream(Path("target.json")) << "old"; }
  // The target is relative, so it is resolved from the link's folder and not from the working
  // directory of the test.
  ASSERT_EQ(0, symlink("target.json", Path("report.json").c_str()));
  ASSERT_TRUE(WriteReportFile(Path("report.json"), SomeReport()));
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and could not tell a kept link from a
  // file put in its place.
  ASSERT_EQ(0, lstat(Path("report.json").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(kSomeReportText, Contents(Path("target.json")));
  EXPECT_EQ(2U, Entries().size());
}

// A rename over any of these would replace the node itself (as root even
// /dev/null): the report is refused and the node stays as it was.
TEST_F(ReportFileWrite, RefusesWhatIsNotARegularFile) {
  // Covers nodes named directly, links that lead to such nodes, inside the folder and outside it,
  // and a link that leads nowhere.
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0700));
  ASSERT_EQ(0, symlink("/dev/null", Path("null").c_str()));
  ASSERT_EQ(0, symlink("fifo", Path("to-fifo").c_str()));
  ASSERT_EQ(0, symlink("missing", Path("dangling").c_str()));
  for (const char* name : {"fifo", "folder", "null", "to-fifo", "dangling"}) {
    EXPECT_FALSE(WriteReportFile(Path(name), SomeReport())) << name;
  }
  struct stat info {};
  ASSERT_EQ(0, lstat(Path("fifo").c_str(), &info));
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(0, stat("/dev/null", &info));
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(5U, Entries().size());  // no temporary file beside them
  // TearDown's unlink cannot remove this folder, and the test's own folder would then stay behind.
  rmdir(Path("folder").c_str());
}

// Set aside before the command works, the earlier report is gone, the link
// to it stays, and the new report goes where the link leads, with the
// earlier one's mode.
TEST_F(ReportFileWrite, SettingAsideRemovesTheEarlierReportThroughItsLink) {
  { std::ofstream(Path("target.json")) << "earlier"; }
  ASSERT_EQ(0, chmod(Path("target.json").c_str(), 0640));
  ASSERT_EQ(0, symlink("target.json", Path("report.json").c_str()));
  ReportPlace place;
  ASSERT_TRUE(SetReportAside(Path("report.json"), &place));
  EXPECT_EQ(std::vector<std::string>{"report.json"}, Entries());
  ASSERT_TRUE(WriteReportFile(place, SomeReport()));
  struct stat info {};
  ASSERT_EQ(0, lstat(Path("report.json").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(0, stat(Path("target.json").c_str(), &info));
  EXPECT_EQ(0640U, info.st_mode & 07777);
  EXPECT_EQ(kSomeReportText, Contents(Path("target.json")));
}

// What cannot take the report is refused before the command works, and
// then nothing is written at its end.
TEST_F(ReportFileWrite, APlaceRefusedWritesNothing) {
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0700));
  ReportPlace place;
  for (const std::string& path : {Path("folder"), Path("missing/report.json"), std::string()}) {
    EXPECT_FALSE(SetReportAside(path, &place)) << path;
    EXPECT_EQ("", place.target);
    EXPECT_FALSE(WriteReportFile(place, SomeReport()));
  }
  EXPECT_EQ(std::vector<std::string>{"folder"}, Entries());
  rmdir(Path("folder").c_str());
}

// A missing folder is not created on the way, and an empty path fails like any other path that
// cannot be written.
TEST_F(ReportFileWrite, AFolderThatIsNotThereIsAFailure) {
  EXPECT_FALSE(WriteReportFile(Path("missing/report.json"), SomeReport()));
  EXPECT_FALSE(WriteReportFile("", SomeReport()));
  EXPECT_TRUE(Entries().empty());
}

// A write that fails half way (here at a file size limit, as a full disk
// would) leaves neither a report nor a temporary file behind, and an
// earlier report as it was.
TEST_F(ReportFileWrite, AFailedWriteLeavesNoTemporaryFile) {
  { std::ofstream(Path("report.json")) << "earlier"; }
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  rlimit small = saved;
  // Far less than the report's length, so the write cannot finish. Only the soft limit is lowered,
  // because a process without privileges could not raise the hard one again.
  small.rlim_cur = 16;
  // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG instead
  // and the error can be handled.
  const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const bool written = WriteReportFile(Path("report.json"), SomeReport());
  // The limit and the signal handler belong to the whole process, so both are put back before any
  // expectation runs or prints.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, handler);
  EXPECT_FALSE(written);
  EXPECT_EQ("earlier", Contents(Path("report.json")));
  EXPECT_EQ(std::vector<std::string>{"report.json"}, Entries());
}

}  // namespace

}  // namespace qbxflash
