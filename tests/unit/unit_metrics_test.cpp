// The metrics file of --metrics: its text as a Prometheus collector parses
// it, counters that add up over commands, and the files it refuses to read
// back or to replace.
#include "station/unit_metrics.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/temp_folder.h"

namespace qbxflash {

namespace {

using testing::HasSubstr;

// A reader of the text exposition format written from its description, not
// from the writer: every line a HELP, a TYPE or a sample of the family
// typed last, label values escaped, each histogram's buckets rising to an
// le="+Inf" equal to its _count. Returns what is wrong, "" when nothing is.
struct HistogramSeen {
  // -1 lies below any real bound or count, so the first bucket always passes the comparison, and a
  // value still at -1 at the end means that its line never came.
  double lastBound = -1;
  double lastValue = -1;
  double infinite = -1;
  double count = -1;
};

std::string WhatIsMalformed(const std::string& text) {
  // The patterns are static because building a std::regex is slow and this function runs for each
  // text case.
  static const std::regex kComment(R"(# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
  static const std::regex kSample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)\{((?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*",?)*)\} ([0-9.]+|\+Inf))");
  // A label value ends at the first quote without a backslash before it, so a brace or an escaped
  // quote inside the value does not end it early.
  static const std::regex kLabel(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)\")");
  if (!text.empty() && text.back() != '\n') return "no line end at the end";
  std::string family;
  std::string type;
  std::map<std::string, HistogramSeen> histograms;  // by labels without le
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, kComment)) {
      // Only a TYPE line changes the current family; a HELP line is checked for its form and then
      // skipped.
      if (match[1] == "TYPE") {
        family = match[2];
        type = match[3];
      }
      continue;
    }
    if (!std::regex_match(line, match, kSample)) return "not a sample: " + line;
    std::string name = match[1];
    const double value = std::stod(match[3]);
    std::string labels = match[2];
    std::map<std::string, std::string> label;
    // The iterator points into labels, so it needs this named copy, which lives as long as the
    // loop.
    for (std::sregex_iterator it(labels.begin(), labels.end(), kLabel), end; it != end; ++it) {
      label[(*it)[1]] = (*it)[2];
    }
    if (label.count("station") == 0 || label.count("port") == 0) return "no station or port: " + line;
    if (type != "histogram") {
      if (name != family || type != "counter") return "not of its family: " + line;
      if (value != std::floor(value)) return "a counter with a fraction: " + line;
      continue;
    }
    // le is left out of the key, so all buckets of one station and port are checked against each
    // other. A raw line end can't occur in a value read by lines, so it separates the two clearly.
    const std::string key = label["station"] + "\n" + label["port"];
    HistogramSeen& seen = histograms[key];
    if (name == family + "_bucket") {
      if (label.count("le") == 0) return "a bucket without le: " + line;
      const double bound = label["le"] == "+Inf" ? INFINITY : std::stod(label["le"]);
      // Bounds must rise strictly, but counts may stay equal: 0 at "1", 0 at "2" and 1 at "5" is
      // right, while 1 followed by 0 is not.
      if (bound <= seen.lastBound || value < seen.lastValue) return "buckets not cumulative: " + line;
      seen.lastBound = bound;
      seen.lastValue = value;
      if (std::isinf(bound)) seen.infinite = value;
    } else if (name == family + "_count") {
      seen.count = value;
    } else if (name != family + "_sum") {
      return "not of its family: " + line;
    }
  }
  // This has to wait until all lines are read, since _count comes after the buckets. A series
  // without a _count fails as well, because its count is still -1.
  for (const auto& [key, seen] : histograms) {
    if (seen.infinite < 0 || seen.infinite != seen.count) return "le=\"+Inf\" is not the count";
  }
  return "";
}

// One finished unit, its fields in the order in which CountUnit takes them after the metrics.
struct Unit {
  std::string station;
  std::string port;
  bool ok;
  uint64_t programmed;
  uint64_t retries;
  double seconds;
};

// Builds metrics by counting the units one by one, as a command does. Tests also use it for the
// totals they expect after several updates.
UnitMetrics Counted(const std::vector<Unit>& units) {
  UnitMetrics metrics;
  for (const Unit& unit : units) {
    CountUnit(metrics, unit.station, unit.port, unit.ok, unit.programmed, unit.retries, unit.seconds);
  }
  return metrics;
}

std::vector<std::string> Samples(const std::string& text, const std::string& start) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with position 0 looks only at the start of the line, so this is a prefix test; an
    // empty start takes all lines, comments too.
    if (line.rfind(start, 0) == 0) found.push_back(line);
  }
  return found;
}

// The complete text for a single unit, also the base that Edited changes for the refusal cases.
// Those name line numbers in it, so a line added or removed here moves what they expect. Buckets
// are cumulative: 23.0456 s is past "20", so "30" and all later ones hold 1.
const char kOneUnitText[] =
    "# HELP qbxflash_units_done_total Units whose write, verify or read ended well.\n"
    "# TYPE qbxflash_units_done_total counter\n"
    "qbxflash_units_done_total{station=\"line3-st1\",port=\"ttyUSB0\"} 1\n"
    "# HELP qbxflash_units_failed_total Units whose write, verify or read failed.\n"
    "# TYPE qbxflash_units_failed_total counter\n"
    "qbxflash_units_failed_total{station=\"line3-st1\",port=\"ttyUSB0\"} 0\n"
    "# HELP qbxflash_blocks_programmed_total Blocks programmed into a unit's FLASH.\n"
    "# TYPE qbxflash_blocks_programmed_total counter\n"
    "qbxflash_blocks_programmed_total{station=\"line3-st1\",port=\"ttyUSB0\"} 128\n"
    "# HELP qbxflash_retries_total Tries of a block after its first.\n"
    "# TYPE qbxflash_retries_total counter\n"
    "qbxflash_retries_total{station=\"line3-st1\",port=\"ttyUSB0\"} 2\n"
    "# HELP qbxflash_unit_seconds Seconds a unit took, from its start to its end.\n"
    "# TYPE qbxflash_unit_seconds histogram\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"1\"} 0\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"2\"} 0\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"5\"} 0\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"10\"} 0\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"20\"} 0\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"30\"} 1\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"60\"} 1\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"120\"} 1\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"300\"} 1\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"600\"} 1\n"
    "qbxflash_unit_seconds_bucket{station=\"line3-st1\",port=\"ttyUSB0\",le=\"+Inf\"} 1\n"
    "qbxflash_unit_seconds_sum{station=\"line3-st1\",port=\"ttyUSB0\"} 23.046\n"
    "qbxflash_unit_seconds_count{station=\"line3-st1\",port=\"ttyUSB0\"} 1\n";

TEST(UnitMetricsText, OneUnit) {
  // The seconds are kept in whole milliseconds, so 23.0456 is written as 23.046.
  EXPECT_EQ(kOneUnitText, MetricsText(Counted({{"line3-st1", "ttyUSB0", true, 128, 2, 23.0456}})));
}

struct TextCase {
  const char* name;
  std::vector<Unit> units;
  // Samples that must be in the text, whole lines.
  std::vector<std::string> lines;
};

// gtest finds this by its name and prints the case's name with it, where it would otherwise show
// the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

struct UnitMetricsTextTest : testing::TestWithParam<TextCase> {};

TEST_P(UnitMetricsTextTest, IsWellFormedAndCounts) {
  const std::string text = MetricsText(Counted(GetParam().units));
  EXPECT_EQ("", WhatIsMalformed(text)) << text;
  // The lines are compared whole, so an expected value of 2 is not met by a line that ends in 20.
  const std::vector<std::string> all = Samples(text, "");
  for (const std::string& line : GetParam().lines) EXPECT_THAT(all, testing::Contains(line)) << text;
}

// The brace is left open so that a case can either close it or add an le label first.
const char kS1[] = "{station=\"s1\",port=\"ttyUSB0\"";
const char kS1Usb1[] = "{station=\"s1\",port=\"ttyUSB1\"";

// In Bounds 1.0004 s rounds to 1000 ms and so still falls in "1", which makes the sum 1.000 +
// 1.000 + 600.500 = 602.500; the failed unit is timed like the others. In NoTime all three count
// as 0 ms, so they land in the first bucket and the sum stays a number. In Ports 45 s is missing
// at "30" and present at "60". The names become parts of test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitMetricsTextTest,
    testing::Values(
        TextCase{"NoUnit",
                 {},
                 {"# TYPE qbxflash_unit_seconds histogram", "# TYPE qbxflash_retries_total counter"}},
        // A bucket holds the units of its bound exactly; past the last
        // bound only +Inf does.
        TextCase{"Bounds",
                 {{"s1", "ttyUSB0", true, 1, 0, 1.0},
                  {"s1", "ttyUSB0", true, 1, 0, 1.0004},
                  {"s1", "ttyUSB0", false, 0, 3, 600.5}},
                 {std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"1\"} 2",
                  std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"2\"} 2",
                  std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"600\"} 2",
                  std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"+Inf\"} 3",
                  std::string("qbxflash_unit_seconds_sum") + kS1 + "} 602.500",
                  std::string("qbxflash_units_done_total") + kS1 + "} 2",
                  std::string("qbxflash_units_failed_total") + kS1 + "} 1",
                  std::string("qbxflash_retries_total") + kS1 + "} 3"}},
        // A clock that went back, or no time at all, is no time.
        TextCase{"NoTime",
                 {{"s1", "ttyUSB0", false, 0, 0, -3.0},
                  {"s1", "ttyUSB0", false, 0, 0, std::numeric_limits<double>::quiet_NaN()},
                  {"s1", "ttyUSB0", false, 0, 0, std::numeric_limits<double>::infinity()}},
                 {std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"1\"} 3",
                  std::string("qbxflash_unit_seconds_sum") + kS1 + "} 0.000"}},
        // Each port its own series, in every family.
        TextCase{"Ports",
                 {{"s1", "ttyUSB1", true, 7, 0, 15},
                  {"s1", "ttyUSB0", true, 5, 1, 45},
                  {"s2", "ttyUSB0", true, 1, 0, 1}},
                 {std::string("qbxflash_blocks_programmed_total") + kS1 + "} 5",
                  std::string("qbxflash_blocks_programmed_total") + kS1Usb1 + "} 7",
                  "qbxflash_blocks_programmed_total{station=\"s2\",port=\"ttyUSB0\"} 1",
                  std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"30\"} 0",
                  std::string("qbxflash_unit_seconds_bucket") + kS1 + ",le=\"60\"} 1",
                  std::string("qbxflash_unit_seconds_bucket") + kS1Usb1 + ",le=\"20\"} 1"}},
        TextCase{"Escaped",
                 {{"a\"b\\c\nd", "tty}\" 1", true, 1, 0, 2}},
                 {"qbxflash_units_done_total{station=\"a\\\"b\\\\c\\nd\",port=\"tty}\\\" 1\"} 1"}}),
    [](const testing::TestParamInfo<TextCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A folder of the test's own for the metrics files.
class UnitMetricsFile : public TempFolderTest {};

// Three commands follow one another: each loads the file, adds its units and writes the sum back.
// Quotes, a line end and a brace in the names check that the reader undoes what the writer
// escaped.
TEST_F(UnitMetricsFile, CountersAddUpOverCommands) {
  const std::string path = Path("qbxflash.prom");
  std::string why;
  // The first command finds nothing there and starts from zero.
  UnitMetrics first;
  // A missing file is a success with no series, not a failure, so why is printed only if this goes
  // wrong.
  ASSERT_TRUE(LoadEarlierMetrics(path, &first, &why)) << why;
  EXPECT_TRUE(first.series.empty());
  CountUnit(first, "st\"1", "ttyUSB0", true, 128, 1, 12.5);
  CountUnit(first, "st\"1", "tty\nUSB1", false, 3, 4, 400.25);
  ASSERT_TRUE(WriteMetricsFile(path, first, &why)) << why;

  UnitMetrics second;
  ASSERT_TRUE(LoadEarlierMetrics(path, &second, &why)) << why;
  // Loading must lose nothing: the text written from the loaded metrics equals the text they were
  // loaded from.
  EXPECT_EQ(MetricsText(first), MetricsText(second));
  CountUnit(second, "st\"1", "ttyUSB0", true, 128, 0, 13.25);
  CountUnit(second, "st\"1", "tty}\" 2", true, 64, 0, 0.5);
  ASSERT_TRUE(WriteMetricsFile(path, second, &why)) << why;

  UnitMetrics third;
  ASSERT_TRUE(LoadEarlierMetrics(path, &third, &why)) << why;
  // Indexing adds an empty series for a key that is not there, so a name that was read back
  // wrongly would give zeros here and a fourth series in the size check below.
  const UnitSeries& usb0 = third.series[{"st\"1", "ttyUSB0"}];
  EXPECT_EQ(2U, usb0.done);
  EXPECT_EQ(256U, usb0.programmed);
  EXPECT_EQ(1U, usb0.retries);
  // 12.5 s and 13.25 s are 12500 + 13250 = 25750 ms.
  EXPECT_EQ(25750U, usb0.millisecondsSum);
  // The bounds begin 1, 2, 5, 10, 20, so index 4 is the bucket up to 20 s.
  EXPECT_EQ(2U, usb0.inBucket[4]);  // 12.5 s and 13.25 s: le="20"
  const UnitSeries& usb1 = third.series[{"st\"1", "tty\nUSB1"}];
  EXPECT_EQ(1U, usb1.failed);
  // 400.25 s is over 300 and within 600, the tenth and last finite bound, so its index is 9.
  EXPECT_EQ(1U, usb1.inBucket[9]);  // le="600"
  EXPECT_EQ(3U, third.series.size());
  EXPECT_EQ(MetricsText(second), Contents("qbxflash.prom"));
  // The metrics file is alone in the folder, so a write leaves no temporary file behind.
  EXPECT_EQ(std::vector<std::string>{"qbxflash.prom"}, Entries());
}

TEST_F(UnitMetricsFile, ReadableByTheCollectorWhateverTheUmask) {
  const mode_t old = umask(077);
  std::string why;
  const bool written = WriteMetricsFile(Path("new.prom"), Counted({{"s", "p", true, 1, 0, 1}}), &why);
  // The umask belongs to the whole process. It is put back before the ASSERT, which returns from
  // the test when it fails and would leave 077 to the tests after it.
  umask(old);
  ASSERT_TRUE(written) << why;
  struct stat info {};
  ASSERT_EQ(0, stat(Path("new.prom").c_str(), &info));
  // Creating the file with mode 0644 would give 0600 under this umask, so the mode has to be set
  // regardless of it.
  EXPECT_EQ(0644U, info.st_mode & 07777);

  // A mode the station's administrator chose stays.
  ASSERT_EQ(0, chmod(Path("new.prom").c_str(), 0640));
  ASSERT_TRUE(WriteMetricsFile(Path("new.prom"), UnitMetrics{}, &why)) << why;
  ASSERT_EQ(0, stat(Path("new.prom").c_str(), &info));
  EXPECT_EQ(0640U, info.st_mode & 07777);
}

TEST_F(UnitMetricsFile, FollowsALinkOfOnesOwnAndKeepsIt) {
  ASSERT_EQ(0, mkdir(Path("textfile").c_str(), 0755));
  Put("textfile/qbxflash.prom", MetricsText(Counted({{"s", "p", true, 1, 0, 1}})));
  // The target of the link is relative to the folder the link is in, not to the folder the test
  // runs in.
  ASSERT_EQ(0, symlink("textfile/qbxflash.prom", Path("link.prom").c_str()));
  std::string why;
  UnitMetrics metrics;
  ASSERT_TRUE(LoadEarlierMetrics(Path("link.prom"), &metrics, &why)) << why;
  CountUnit(metrics, "s", "p", true, 2, 0, 1);
  ASSERT_TRUE(WriteMetricsFile(Path("link.prom"), metrics, &why)) << why;
  // The file behind the link must hold both units: the load has read through the link and the
  // write has gone through it.
  EXPECT_EQ(MetricsText(Counted({{"s", "p", true, 1, 0, 1}, {"s", "p", true, 2, 0, 1}})),
            Contents("textfile/qbxflash.prom"));
  struct stat info {};
  // lstat looks at the link itself. Had the write put a new file in the link's place, this would
  // find a regular file.
  ASSERT_EQ(0, lstat(Path("link.prom").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  // The link's target is replaced in its own folder, and no temporary file may stay there either.
  EXPECT_EQ(std::vector<std::string>{"qbxflash.prom"}, Entries("/textfile"));
}

TEST_F(UnitMetricsFile, ALinkAnotherUserPlantedIsNeitherReadNorReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link that another user owns";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(0, mkdir(Path("shared").c_str(), 01777));
  ASSERT_EQ(0, chmod(Path("shared").c_str(), 01777));
  // The text is one that would load, so the refusal below can only come from the link and not from
  // what the file holds.
  const std::string earlier = MetricsText(Counted({{"s", "p", true, 1, 0, 1}}));
  Put("private.prom", earlier);
  ASSERT_EQ(0, symlink("../private.prom", Path("shared/planted").c_str()));
  ASSERT_EQ(0, lchown(Path("shared/planted").c_str(), kNobody, kNobody));

  std::string why;
  UnitMetrics metrics;
  EXPECT_FALSE(LoadEarlierMetrics(Path("shared/planted"), &metrics, &why));
  EXPECT_THAT(why, HasSubstr("made by another user (uid 65534)"));
  EXPECT_TRUE(metrics.series.empty());
  // Cleared so that the next check sees the reason given by the write and not the one left by the
  // load.
  why.clear();
  EXPECT_FALSE(WriteMetricsFile(Path("shared/planted"), Counted({{"x", "y", false, 0, 0, 1}}), &why));
  EXPECT_THAT(why, HasSubstr("made by another user (uid 65534)"));
  EXPECT_EQ(earlier, Contents("private.prom"));
  // A refused write must not leave a file of its own in the shared folder.
  EXPECT_EQ(std::vector<std::string>{"planted"}, Entries("/shared"));
}

TEST_F(UnitMetricsFile, WhatIsNotAFileIsRefused) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0644));  // no writer: a read would wait for ever
  ASSERT_EQ(0, mkdir(Path("folder").c_str(), 0755));
  ASSERT_EQ(0, symlink("nothing", Path("dangling").c_str()));
  // Reading and writing are both tried on each name, since each has to make the check for itself;
  // a write that skipped it could put a file in the place of the fifo or the link.
  for (const char* name : {"fifo", "folder", "dangling"}) {
    std::string why;
    UnitMetrics metrics;
    EXPECT_FALSE(LoadEarlierMetrics(Path(name), &metrics, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
    why.clear();
    EXPECT_FALSE(WriteMetricsFile(Path(name), metrics, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
  std::string why;
  EXPECT_FALSE(WriteMetricsFile(Path("no/such/folder.prom"), UnitMetrics{}, &why));
  EXPECT_THAT(why, HasSubstr("No such file or directory"));
  // The three are still there under their names, and the refused writes have added nothing.
  EXPECT_THAT(Entries(), testing::UnorderedElementsAre("fifo", "folder", "dangling"));
}

// Commands at once on one station, each adding its units to one file as
// they end: every unit is counted, none written away by another's update.
TEST_F(UnitMetricsFile, CommandsAtOnceLoseNoUnit) {
  constexpr int kCommands = 3;
  // An even number, because the units alternate between two ports: 3 * 60 / 2 = 90 units for each.
  constexpr int kUnitsEach = 60;
  const std::string path = Path("qbxflash.prom");
  std::vector<pid_t> children;
  for (int command = 0; command < kCommands; ++command) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool all = true;
      for (int unit = 0; unit < kUnitsEach; ++unit) {
        std::string warning;
        std::string why;
        const UnitMetrics one = Counted({{"s", "ttyUSB" + std::to_string(unit % 2), true, 2, 0, 1}});
        // The call stands first in the chain so that it still runs after an earlier failure;
        // behind all, it would be skipped from then on. A warning counts as a failure too, since
        // it can mean an update without the lock or a count begun again from zero.
        all = AddToMetricsFile(path, one, &warning, &why) && warning.empty() && all;
      }
      // _exit ends the child without running TearDown or the tests that follow; either would
      // interfere with the parent, which still needs the folder.
      _exit(all ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // Each child must have exited by itself with 0, so one ended by a signal fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  UnitMetrics metrics;
  std::string why;
  ASSERT_TRUE(LoadEarlierMetrics(path, &metrics, &why)) << why;
  const uint64_t half = kCommands * kUnitsEach / 2;
  for (const char* port : {"ttyUSB0", "ttyUSB1"}) {
    const UnitSeries& series = metrics.series[{"s", port}];
    EXPECT_EQ(half, series.done) << port;
    // Each unit adds 2 blocks, so 90 units make 180 on each port.
    EXPECT_EQ(2 * half, series.programmed) << port;
  }
  // The lock file stays beside the metrics file after the last command. Its name is the file's
  // with a dot before it and .lock after it.
  EXPECT_THAT(Entries(), testing::UnorderedElementsAre("qbxflash.prom", ".qbxflash.prom.lock"));
}

TEST_F(UnitMetricsFile, AnUpdateOverAFileNotItsOwnStartsFromZeroAndSaysSo) {
  Put("qbxflash.prom", "# TYPE node_load1 gauge\nnode_load1 0.21\n");
  std::string warning;
  std::string why;
  const UnitMetrics one = Counted({{"s", "p", false, 0, 5, 3}});
  ASSERT_TRUE(AddToMetricsFile(Path("qbxflash.prom"), one, &warning, &why)) << why;
  EXPECT_THAT(warning, HasSubstr("the counts start from zero: line 1: not a comment qbxflash writes"));
  EXPECT_EQ(MetricsText(one), Contents("qbxflash.prom"));
  // The second update finds a file that the first one wrote, so it adds to it. The warning string
  // still holds the first text, so the call must clear it when there is nothing to say.
  ASSERT_TRUE(AddToMetricsFile(Path("qbxflash.prom"), one, &warning, &why)) << why;
  EXPECT_EQ("", warning);
  EXPECT_EQ(MetricsText(Counted({{"s", "p", false, 0, 5, 3}, {"s", "p", false, 0, 5, 3}})),
            Contents("qbxflash.prom"));
}

// A lock another user could hold would stop every update for as long as
// they liked: it is not taken, and the update goes on without it.
TEST_F(UnitMetricsFile, ALockFileOfAnotherUserIsNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a file that another user owns";
  Put(".qbxflash.prom.lock", "");
  ASSERT_EQ(0, chown(Path(".qbxflash.prom.lock").c_str(), 65534, 65534));
  std::string warning;
  std::string why;
  const UnitMetrics one = Counted({{"s", "p", true, 1, 0, 1}});
  // The update still succeeds: the lock is a reason to warn and not a reason to lose the unit.
  ASSERT_TRUE(AddToMetricsFile(Path("qbxflash.prom"), one, &warning, &why)) << why;
  EXPECT_THAT(warning, HasSubstr("written without its lock"));
  EXPECT_THAT(warning, HasSubstr("not a file of this user's own"));
  EXPECT_EQ(MetricsText(one), Contents("qbxflash.prom"));
}

// Every way a file can be cut short, at any byte: refused, and what was
// loaded before stays as it was.
TEST_F(UnitMetricsFile, AFileCutShortIsRefused) {
  // Three series on two stations, so the cuts fall within and between the samples of several
  // series in each family.
  const std::string whole = MetricsText(Counted({{"s1", "ttyUSB0", true, 3, 1, 2.5},
                                                 {"s1", "ttyUSB1", false, 0, 0, 9},
                                                 {"s2", "ttyS0", true, 9, 0, 70}}));
  UnitMetrics before = Counted({{"kept", "port", true, 1, 0, 1}});
  // Length 0 is the empty file, and the last length leaves out only the final line end; that too
  // must be refused, since a number at the end might have lost digits.
  for (size_t length = 0; length < whole.size(); ++length) {
    Put("cut.prom", whole.substr(0, length));
    // A new copy each round, so that metrics changed by one failed load could not hide in the next
    // comparison.
    UnitMetrics metrics = before;
    std::string why;
    EXPECT_FALSE(LoadEarlierMetrics(Path("cut.prom"), &metrics, &why)) << length;
    EXPECT_FALSE(why.empty()) << length;
    EXPECT_EQ(MetricsText(before), MetricsText(metrics)) << length;
  }
}

// A text the loader must refuse and a part of the reason it must give.
struct ForeignCase {
  const char* name;
  std::string text;
  std::string why;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
struct UnitMetricsForeignTest : UnitMetricsFile, testing::WithParamInterface<ForeignCase> {};

TEST_P(UnitMetricsForeignTest, IsRefusedWithTheLine) {
  Put("foreign.prom", GetParam().text);
  UnitMetrics metrics;
  std::string why;
  EXPECT_FALSE(LoadEarlierMetrics(Path("foreign.prom"), &metrics, &why));
  EXPECT_THAT(why, HasSubstr(GetParam().why));
  // Lines before the bad one may have been good, but nothing from them may reach the caller's
  // metrics.
  EXPECT_TRUE(metrics.series.empty());
}

// Changes only the first place where from occurs, which decides the line number a case expects. If
// from is not in the text, replace throws std::out_of_range, so a case can't quietly run on the
// unchanged text.
std::string Edited(const std::string& from, const std::string& to) {
  std::string text = kOneUnitText;
  text.replace(text.find(from), from.size(), to);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnitMetricsForeignTest,
    testing::Values(
        ForeignCase{"NodeExporter",
                    "# HELP node_load1 1m load average.\n# TYPE node_load1 gauge\nnode_load1 0.21\n",
                    "line 1: not a comment qbxflash writes"},
        ForeignCase{"AnotherMetric", Edited("qbxflash_retries_total{", "qbxflash_other_total{"),
                    "line 12: not a metric qbxflash writes (qbxflash_other_total)"},
        ForeignCase{"ANegativeCount", Edited("} 128", "} -128"), "line 9: the value -128 is not one"},
        ForeignCase{"AFloatCount", Edited("} 128", "} 1.28e2"), "line 9: the value 1.28e2 is not one"},
        ForeignCase{"TooLarge", Edited("} 128", "} 18446744073709551616"), "line 9: the value"},
        ForeignCase{"AnotherLabel", Edited("port=\"ttyUSB0\"} 2", "port=\"ttyUSB0\",job=\"x\"} 2"),
                    "line 12: not the labels"},
        ForeignCase{"ABadEscape", Edited("ttyUSB0\"} 2", "tty\\tUSB0\"} 2"), "line 12: not the labels"},
        ForeignCase{"AnotherBucket", Edited("le=\"5\"", "le=\"4\""), "line 17: not the labels"},
        ForeignCase{"ASampleTwice",
                    Edited("# HELP qbxflash_units_failed",
                           "qbxflash_units_done_total{station=\"line3-st1\",port=\"ttyUSB0\"} 1\n"
                           "# HELP qbxflash_units_failed"),
                    "line 4: a sample given twice"},
        ForeignCase{"FallingBuckets", Edited("le=\"60\"} 1", "le=\"60\"} 0"), "has buckets that fall"},
        ForeignCase{"CountsThatDisagree",
                    Edited("_count{station=\"line3-st1\",port=\"ttyUSB0\"} 1",
                           "_count{station=\"line3-st1\",port=\"ttyUSB0\"} 2"),
                    "has counts that disagree"},
        ForeignCase{"AWindowsFile", Edited("} 1\n", "} 1\r\n"), "line 3: the value 1\\x0D"},
        ForeignCase{"Empty", "", "it is empty"}),
    [](const testing::TestParamInfo<ForeignCase>& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace

}  // namespace qbxflash
