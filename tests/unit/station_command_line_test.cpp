#include "app/station_command_line.h"

#include "app/station_help_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace qbxflash {

namespace {

StationCommandLine Parse(std::vector<const char*> args) {
  // The parser is given an argument vector as main would get it, with the program name at index 0.
  // The count is taken after the insertion, so it includes that name.
  args.insert(args.begin(), "qbxflash");
  return ParseStationCommandLine(static_cast<int>(args.size()), args.data());
}

std::vector<std::string> Names(const std::vector<UnitPort>& ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const UnitPort& port : ports) names.push_back(port.name);
  return names;
}

std::vector<std::string> Devices(const std::vector<UnitPort>& ports) {
  std::vector<std::string> devices;
  devices.reserve(ports.size());
  for (const UnitPort& port : ports) devices.push_back(port.device);
  return devices;
}

TEST(StationCommandLine, CommandWordsAndTheirOperands) {
  EXPECT_EQ(StationCommandOf("write"), StationCommand::Write);
  EXPECT_EQ(StationCommandOf("ports"), StationCommand::Ports);
  // An option in the command's place and a word in the wrong case both give None: the match is
  // exact.
  EXPECT_EQ(StationCommandOf("--com"), StationCommand::None);
  EXPECT_EQ(StationCommandOf("Write"), StationCommand::None);

  const StationCommandLine write = Parse({"write", "fw.hex"});
  ASSERT_EQ(write.error, "");
  EXPECT_EQ(write.command, StationCommand::Write);
  EXPECT_EQ(write.file, "fw.hex");
  // Numbers are taken in hex with 0x or in decimal; 65536 is the same value as 0x10000.
  const StationCommandLine read = Parse({"read", "0x10000", "65536", "out.s19"});
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.address, 0x10000u);
  EXPECT_EQ(read.length, 65536u);
  EXPECT_EQ(read.out, "out.s19");
  // 0xFFFFFF00 + 0x100 is exactly 2^32, which a 32-bit sum would wrap to 0. This read has to pass,
  // while the list of bad lines has the same address with length 0x200.
  const StationCommandLine top = Parse({"read", "0xFFFFFF00", "0x100", "top.s19"});
  EXPECT_EQ(top.error, "") << "the last block of the address space";
  const StationCommandLine prepare = Parse({"prepare", "in.srec", "OUT.S19"});
  EXPECT_EQ(prepare.file, "in.srec");
  EXPECT_EQ(prepare.out, "OUT.S19");
  EXPECT_FALSE(prepare.options.allowOverlap);
  EXPECT_EQ(prepare.options.maxSize, 0u);
  // Options may stand before, between or after the operands without shifting them.
  const StationCommandLine both = Parse(
      {"prepare", "--allow-overlap", "in.srec", "OUT.S19", "--max-size=1G"});
  ASSERT_EQ(both.error, "");
  EXPECT_TRUE(both.options.allowOverlap);
  EXPECT_EQ(both.options.maxSize, uint64_t{1} << 30);
}

TEST(StationCommandLine, DefaultsAreTheDialogues) {
  const StationCommandLine line = Parse({"verify", "fw.srec"});
  ASSERT_EQ(line.options.ports.size(), 1u);
  EXPECT_EQ(line.options.ports[0].name, "COM2");
  EXPECT_EQ(line.options.ports[0].device, "/dev/ttyS1");
  EXPECT_EQ(line.options.baud, 19200);
  EXPECT_EQ(line.options.timeoutSeconds, 2.0);
  EXPECT_EQ(line.options.retries, 2);
  EXPECT_FALSE(line.options.json || line.options.quiet || line.options.skipSame);
}

TEST(StationCommandLine, OptionsInBothForms) {
  const StationCommandLine line = Parse({"write", "--port", "com4", "--com=4=/dev/ttyUSB3", "--baud=115200",
                                         "fw.srec", "--timeout", "0.5", "--json", "--report", "r.json",
                                         "--quiet", "--retries", "0", "--skip-same", "--wait-unit", "10"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.options.ports.front().name, "com4");
  EXPECT_EQ(line.options.ports.front().device, "/dev/ttyUSB3");
  EXPECT_EQ(line.options.baud, 115200);
  EXPECT_EQ(line.options.timeoutSeconds, 0.5);
  EXPECT_TRUE(line.options.json && line.options.quiet && line.options.skipSame);
  EXPECT_EQ(line.options.report, "r.json");
  EXPECT_EQ(line.options.retries, 0);
  EXPECT_EQ(line.options.waitUnitSeconds, 10.0);
  EXPECT_EQ(Parse({"terminal", "--port", "/dev/pts/7", "--log", "wire.log"}).options.ports.front().device,
            "/dev/pts/7");
}

TEST(StationCommandLine, ReadTakesAnyRangeAndConfirmsWithItsRetries) {
  const StationCommandLine odd = Parse({"read", "0x10", "255", "out", "--confirm", "--retries", "5"});
  ASSERT_EQ(odd.error, "");
  EXPECT_EQ(odd.address, 0x10u);
  EXPECT_EQ(odd.length, 255u);
  EXPECT_TRUE(odd.options.confirm);
  EXPECT_EQ(odd.options.retries, 5);
  EXPECT_FALSE(Parse({"read", "0", "1", "out"}).options.confirm);
  EXPECT_EQ(Parse({"read", "0xFFFFFFFF", "1", "out"}).error, "") << "the last byte of the address space";
  const StationCommandLine dry = Parse({"write", "fw", "--dry-run", "--skip-same"});
  ASSERT_EQ(dry.error, "");
  EXPECT_TRUE(dry.options.dryRun && dry.options.skipSame);
  EXPECT_FALSE(Parse({"write", "fw"}).options.dryRun);
}

TEST(StationCommandLine, WriteAndVerifyTakeAPortForEachUnit) {
  const StationCommandLine line = Parse(
      {"verify", "fw", "--port", "COM3", "--port", "/dev/ttyUSB1", "--com", "3=/dev/ttyUSB0"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(Names(line.options.ports), (std::vector<std::string>{"COM3", "/dev/ttyUSB1"}));
  EXPECT_EQ(Devices(line.options.ports), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
  const StationCommandLine alone = Parse({"write", "fw"});
  EXPECT_EQ(Names(alone.options.ports), std::vector<std::string>{"COM2"});
  EXPECT_EQ(Devices(alone.options.ports), std::vector<std::string>{"/dev/ttyS1"});
  EXPECT_EQ(Parse({"write", "fw", "--port", "COM2", "--port", "/dev/ttyS1"}).error,
            "--port COM2 and --port /dev/ttyS1 name the same device, /dev/ttyS1");
}

TEST(StationCommandLine, WhatDoesNotReadIsAUsageError) {
  const std::vector<std::vector<const char*>> bad = {
      {"write"},
      {"write", "a", "b"},
      {"write", "fw", "--baud", "14400"},
      {"write", "fw", "--baud", "18446744073709561216"},
      {"write", "fw", "--timeout", "0"},
      {"write", "fw", "--timeout", "-1"},
      {"write", "fw", "--timeout", "soon"},
      {"write", "fw", "--retries", "-1"},
      {"write", "fw", "--port"},
      {"write", "fw", "--port", "a", "--port", "a"},
      {"write", "fw", "--port", "COM2", "--port", "/dev/ttyS1"},
      {"verify", "fw", "--port", "com3", "--com", "3=/dev/ttyUSB0", "--port", "/dev/ttyUSB0"},
      {"read", "0", "256", "out", "--port", "a", "--port", "b"},
      {"terminal", "--port", "a", "--port", "b"},
      {"write", "fw", "--json=yes"},
      {"write", "fw", "--log", "x"},
      {"verify", "fw", "--skip-same"},
      {"terminal", "--json"},
      {"read", "0", "0", "out"},
      {"read", "0xFFFFFF00", "0x200", "out"},
      {"read", "0xFFFFFFFF", "2", "out"},
      {"read", "0x100000000", "1", "out"},
      {"read", "0", "256", "out", "--dry-run"},
      {"read", "0", "256", "out", "--confirm=yes"},
      {"write", "fw", "--confirm"},
      {"verify", "fw", "--dry-run"},
      {"verify", "fw", "--retries", "1"},
      {"read", "zero", "256", "out"},
      {"ports", "extra"},
      {"check", "fw", "--bogus"},
      {"check", "fw", "--allow-overlap"},
      {"read", "0", "256", "out", "--max-size", "1M"},
      {"prepare", "in", "out", "--max-size", "lots"},
      {"prepare", "in", "out", "--allow-overlap=yes"},
  };
  for (const auto& args : bad) {
    std::string shown;
    for (const char* arg : args) shown += std::string(arg) + " ";
    EXPECT_NE(Parse(args).error, "") << shown;
  }
}

TEST(StationCommandLine, ReadTakesAnyRangeWithinTheAddressSpace) {
  const struct {
    const char* address;
    const char* length;
    uint32_t wantAddress;
    uint64_t wantLength;
  } good[] = {
      {"0x10", "256", 0x10, 256},        {"0", "255", 0, 255},
      {"64K", "1K", 0x10000, 1024},      {"1M", "0x100", 0x100000, 256},
      {"0", "4G", 0, uint64_t{1} << 32}, {"0xFFFFFFFF", "1", 0xFFFFFFFF, 1},
      {"010", "1KiB", 8, 1024},
  };
  for (const auto& c : good) {
    const StationCommandLine line = Parse({"read", c.address, c.length, "out"});
    EXPECT_EQ(line.error, "") << c.address << " " << c.length;
    EXPECT_EQ(line.address, c.wantAddress) << c.address;
    EXPECT_EQ(line.length, c.wantLength) << c.length;
  }
  const std::vector<std::pair<const char*, const char*>> bad = {{"4G", "1"},         {"0", "0"},
                                                                {"0xFFFFFFFF", "2"}, {"1X", "1"},
                                                                {"0", "1KB"},        {"", "1"},
                                                                {"0", "5G"},         {"0K", "-1"}};
  for (const auto& [address, length] : bad) {
    EXPECT_NE(Parse({"read", address, length, "out"}).error, "") << address << " " << length;
  }
}

TEST(StationCommandLine, OptionsOfEachCommandWord) {
  const StationCommandLine dry = Parse({"write", "fw", "--dry-run", "--max-size", "1M"});
  ASSERT_EQ(dry.error, "");
  EXPECT_TRUE(dry.options.dryRun);
  EXPECT_EQ(dry.options.maxSize, uint64_t{1} << 20);
  const StationCommandLine verify = Parse({"verify", "fw", "--max-size=64K"});
  ASSERT_EQ(verify.error, "");
  EXPECT_EQ(verify.options.maxSize, uint64_t{64} << 10);
  const StationCommandLine read = Parse({"read", "0", "1K", "out", "--confirm", "--retries", "5"});
  ASSERT_EQ(read.error, "");
  EXPECT_TRUE(read.options.confirm);
  EXPECT_EQ(read.options.retries, 5);
  EXPECT_FALSE(Parse({"write", "fw"}).options.dryRun || Parse({"read", "0", "1", "o"}).options.confirm);

  const std::vector<std::pair<std::vector<const char*>, const char*>> refused = {
      {{"verify", "fw", "--dry-run"}, "verify does not take --dry-run"},
      {{"write", "fw", "--confirm"}, "write does not take --confirm"},
      {{"read", "0", "1", "o", "--skip-same"}, "read does not take --skip-same"},
      {{"verify", "fw", "--retries", "1"}, "verify does not take --retries"},
      {{"check", "fw", "--max-size", "1M"}, "check does not take --max-size"},
      {{"write", "fw", "--dry-run=yes"}, "--dry-run takes no value"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(Parse(args).error, error) << args[2];
}

TEST(StationCommandLine, ThePeerToolsShortOptions) {
  const StationCommandLine line = Parse({"write", "-p", "/dev/ttyUSB0", "fw", "-b", "115200", "-q"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.file, "fw");
  EXPECT_EQ(Names(line.options.ports), std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_EQ(line.options.baud, 115200);
  EXPECT_TRUE(line.options.quiet);
  EXPECT_EQ(Names(Parse({"verify", "fw", "-pCOM3", "-p", "COM4"}).options.ports),
            (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(Names(Parse({"terminal", "-p", "/dev/pts/3"}).options.ports),
            std::vector<std::string>{"/dev/pts/3"});
  for (const char* word : {"write", "read", "terminal", "check", "prepare", "ports"}) {
    EXPECT_TRUE(Parse({word, "-h"}).showHelp) << word;
  }
  const std::vector<std::pair<std::vector<const char*>, const char*>> refused = {
      {{"check", "fw", "-p", "COM1"}, "check does not take -p"},
      {{"terminal", "-q"}, "terminal does not take -q"},
      {{"write", "fw", "-x"}, "write does not take -x"},
      {{"write", "fw", "-q1"}, "-q takes no value"},
      {{"write", "fw", "-b"}, "-b wants a value"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(Parse(args).error, error) << args[2];
}

TEST(StationCommandLine, AnEmptyNameIsAUsageError) {
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"write", ""}, "FILE wants a file name, not an empty one"},
      {{"check", ""}, "FILE wants a file name, not an empty one"},
      {{"prepare", "", "out"}, "IN wants a file name, not an empty one"},
      {{"prepare", "in", ""}, "OUT wants a file name, not an empty one"},
      {{"read", "0", "256", ""}, "OUT wants a file name, not an empty one"},
      {{"write", "fw", "--report", ""}, "--report wants a file name, not an empty one"},
      {{"write", "fw", "--report="}, "--report wants a file name, not an empty one"},
      {{"terminal", "--log", ""}, "--log wants a file name, not an empty one"},
      {{"verify", "fw", "--port", ""}, "--port wants COM1 to COM4 or a device path, not: \"\""},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(Parse(args).error, error) << args[0] << " " << args[1];
}

TEST(StationCommandLine, ComNamesBeyondTheFourAreAUsageError) {
  for (const char* port : {"COM5", "com0", "COM12", "Com5", "COM00"}) {
    EXPECT_EQ(Parse({"write", "fw", "--port", port}).error,
              std::string("--port wants COM1 to COM4 or a device path, not: \"") + port + "\"");
  }
  for (const char* port : {"COM1", "com4", "COMX", "/dev/COM5", "./COM5"}) {
    EXPECT_EQ(Parse({"write", "fw", "--port", port}).error, "") << port;
  }
}

// A folder of its own with a file and a link to it.
struct LinkedDevice : testing::Test {
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/qbx-ports-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    ASSERT_EQ(std::system(("touch " + dir + "/dev && ln -s dev " + dir + "/alias").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -r " + dir).c_str()); }
};

TEST_F(LinkedDevice, OneDeviceUnderTwoNamesIsAUsageError) {
  const std::string device = dir + "/dev";
  const std::string alias = dir + "/alias";
  const std::string twice = dir + "//dev";
  EXPECT_EQ(Parse({"write", "fw", "--port", device.c_str(), "--port", alias.c_str()}).error,
            "--port " + device + " and --port " + alias + " name the same device, " + device);
  EXPECT_NE(Parse({"verify", "fw", "--port", twice.c_str(), "--port", device.c_str()}).error, "");
  EXPECT_NE(Parse(
                {"write", "fw", "--port", "COM1", "--com", ("1=" + alias).c_str(), "--port", device.c_str()})
                .error,
            "");
  // Paths that are not there are compared as paths.
  EXPECT_NE(Parse({"write", "fw", "--port", "d/u", "--port", "d//u"}).error, "");
  EXPECT_NE(Parse({"write", "fw", "--port", "./d/u", "--port", "d/u/"}).error, "");
  EXPECT_EQ(Parse({"write", "fw", "--port", "d/u", "--port", "d/v"}).error, "");
}

TEST(StationCommandLine, EachCommandWordsHelpIsItsOwn) {
  const std::string check = StationHelpText(StationCommand::Check);
  EXPECT_EQ(check.rfind("usage: qbxflash check FILE\n\n", 0), 0u) << check;
  EXPECT_EQ(check.find("--port"), std::string::npos) << check;
  const std::string write = StationHelpText(StationCommand::Write);
  EXPECT_NE(write.find("  --port P, -p P      "), std::string::npos) << write;
  EXPECT_NE(write.find("  --dry-run           "), std::string::npos) << write;
  EXPECT_EQ(write.find("--log"), std::string::npos) << write;
  EXPECT_EQ(write.find("--confirm"), std::string::npos) << write;
  const std::string read = StationHelpText(StationCommand::Read);
  EXPECT_NE(read.find("  --confirm           "), std::string::npos) << read;
  EXPECT_EQ(StationUsageLines(StationCommand::Ports), "usage: qbxflash ports\n");
}

}  // namespace

}  // namespace qbxflash
