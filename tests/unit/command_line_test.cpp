/*
 * Passes argument lists to ParseCommandLine and checks the CommandLine it returns. A rejected list
 * shows as a non-empty error text, an accepted one as an empty error with the parsed values in the
 * other fields. The tests go from port mappings and help to the check and prepare steps and the
 * options that belong to prepare.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qbxflash {

namespace {

// Takes the list by value because the program name is inserted in front, where argv[0] would be.
// The tests therefore list just the arguments a user would type.
CommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "qbxflash");
  return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, NoOptionsIsThePlainProgram) {
  const CommandLine line = Parse({});
  EXPECT_TRUE(line.error.empty());
  EXPECT_TRUE(line.comMappings.empty());
  EXPECT_FALSE(line.showHelp || line.showVersion);
}

TEST(CommandLine, MapsComPortsToDevices) {
  // The value may follow as its own argument or after an equals sign. In the second form only the
  // first equals sign ends the option name; the next one separates port and device. Mappings keep
  // the order given.
  const CommandLine line = Parse({"--com", "2=/dev/ttyUSB0", "--com=4=/tmp/unit"});
  ASSERT_TRUE(line.error.empty());
  ASSERT_EQ(line.comMappings.size(), 2U);
  EXPECT_EQ(line.comMappings[0].first, 2);
  EXPECT_EQ(line.comMappings[0].second, "/dev/ttyUSB0");
  EXPECT_EQ(line.comMappings[1].first, 4);
  EXPECT_EQ(line.comMappings[1].second, "/tmp/unit");
}

TEST(CommandLine, RejectsWhatDoesNotRead) {
  // In order: no value, a port above the range, a port below it, an empty device, no equals sign,
  // an unknown option and a bare file name.
  for (std::vector<const char*> args : std::vector<std::vector<const char*>>{{"--com"},
                                                                             {"--com", "5=/dev/x"},
                                                                             {"--com", "0=/dev/x"},
                                                                             {"--com", "2="},
                                                                             {"--com", "2/dev/x"},
                                                                             {"--bogus"},
                                                                             {"file.s19"}}) {
    EXPECT_FALSE(Parse(args).error.empty()) << args.back();
  }
}

TEST(CommandLine, HelpAndVersion) {
  EXPECT_TRUE(Parse({"--help"}).showHelp);
  EXPECT_TRUE(Parse({"--version"}).showVersion);
}

}  // namespace

namespace {

TEST(CommandLine, CheckAndPrepareSteps) {
  EXPECT_EQ(Parse({"--check", "fw.srec"}).checkFile, "fw.srec");
  const CommandLine prepare = Parse({"--prepare", "in.srec", "OUT.S19"});
  EXPECT_TRUE(prepare.error.empty());
  EXPECT_EQ(prepare.prepareIn, "in.srec");
  EXPECT_EQ(prepare.prepareOut, "OUT.S19");
  // A file name must be present and not empty, and a command line may hold one step only: neither
  // the same step twice nor check together with prepare.
  for (const std::vector<const char*>& args :
       std::vector<std::vector<const char*>>{{"--check"},
                                             {"--check", ""},
                                             {"--prepare", "in"},
                                             {"--prepare", "in", ""},
                                             {"--check", "a", "--check", "b"},
                                             {"--check", "a", "--prepare", "b", "c"}}) {
    EXPECT_FALSE(Parse(args).error.empty()) << args.size();
  }
}

TEST(CommandLine, PrepareOptions) {
  // Options may stand before or after the step they modify. Size suffixes are powers of 1024, so
  // 512K is 524288. The 5G case needs more than 32 bits, hence the 64-bit constant in its shift.
  const struct {
    std::vector<const char*> args;
    bool allowOverlap;
    uint64_t maxSize;  // 0: not given
  } good[] = {
      {{"--prepare", "in", "out"}, false, 0},
      {{"--prepare", "in", "out", "--allow-overlap"}, true, 0},
      {{"--max-size", "1228", "--prepare", "in", "out"}, false, 1228},
      {{"--prepare", "in", "out", "--max-size", "512K"}, false, 512u << 10},
      {{"--prepare", "in", "out", "--max-size", "64MiB"}, false, 64u << 20},
      {{"--prepare", "in", "out", "--max-size", "5G"}, false, uint64_t{5} << 30},
  };
  for (const auto& c : good) {
    const CommandLine line = Parse(c.args);
    // Comparing with an empty string makes a failure print the parser's error text.
    EXPECT_EQ(line.error, "") << c.args.back();
    EXPECT_EQ(line.allowOverlap, c.allowOverlap) << c.args.back();
    EXPECT_EQ(line.maxSize, c.maxSize) << c.args.back();
  }
  // A size of 0 is refused, which keeps 0 free to mean that no limit was given. The last two sizes
  // test overflow: the twenty nines exceed 64 bits as digits alone, while 17179869184 is 2^34 and
  // fits, but times 2^30 it gives 2^64, which would wrap to 0. The final two lists use prepare's
  // options without a prepare step.
  for (const std::vector<const char*>& args :
       std::vector<std::vector<const char*>>{{"--prepare", "in", "out", "--max-size"},
                                             {"--prepare", "in", "out", "--max-size", "0"},
                                             {"--prepare", "in", "out", "--max-size", "M"},
                                             {"--prepare", "in", "out", "--max-size", "12T"},
                                             {"--prepare", "in", "out", "--max-size", "-1"},
                                             {"--prepare", "in", "out", "--max-size", "99999999999999999999"},
                                             {"--prepare", "in", "out", "--max-size", "17179869184G"},
                                             {"--check", "in", "--allow-overlap"},
                                             {"--max-size", "1M"}}) {
    EXPECT_FALSE(Parse(args).error.empty()) << args.back();
  }
}

}  // namespace

}  // namespace qbxflash
