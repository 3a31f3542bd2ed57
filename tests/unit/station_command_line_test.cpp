#include "app/station_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbxflash {

namespace {

StationCommandLine Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "qbxflash");
  return ParseStationCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(StationCommandLine, CommandWordsAndTheirOperands) {
  EXPECT_EQ(StationCommandOf("write"), StationCommand::Write);
  EXPECT_EQ(StationCommandOf("ports"), StationCommand::Ports);
  EXPECT_EQ(StationCommandOf("--com"), StationCommand::None);
  EXPECT_EQ(StationCommandOf("Write"), StationCommand::None);

  const StationCommandLine write = Parse({"write", "fw.hex"});
  ASSERT_EQ(write.error, "");
  EXPECT_EQ(write.command, StationCommand::Write);
  EXPECT_EQ(write.file, "fw.hex");
  const StationCommandLine read = Parse({"read", "0x10000", "65536", "out.s19"});
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.address, 0x10000u);
  EXPECT_EQ(read.length, 65536u);
  EXPECT_EQ(read.out, "out.s19");
  const StationCommandLine top = Parse({"read", "0xFFFFFF00", "0x100", "top.s19"});
  EXPECT_EQ(top.error, "") << "the last block of the address space";
  const StationCommandLine prepare = Parse({"prepare", "in.srec", "OUT.S19"});
  EXPECT_EQ(prepare.file, "in.srec");
  EXPECT_EQ(prepare.out, "OUT.S19");
  EXPECT_FALSE(prepare.options.allowOverlap);
  EXPECT_EQ(prepare.options.maxSize, 0u);
  const StationCommandLine both = Parse(
      {"prepare", "--allow-overlap", "in.srec", "OUT.S19", "--max-size=1G"});
  ASSERT_EQ(both.error, "");
  EXPECT_TRUE(both.options.allowOverlap);
  EXPECT_EQ(both.options.maxSize, uint64_t{1} << 30);
}

TEST(StationCommandLine, DefaultsAreTheDialogues) {
  const StationCommandLine line = Parse({"verify", "fw.srec"});
  EXPECT_EQ(line.options.port, "COM2");
  EXPECT_EQ(line.options.device, "/dev/ttyS1");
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
  EXPECT_EQ(line.options.port, "com4");
  EXPECT_EQ(line.options.device, "/dev/ttyUSB3");
  EXPECT_EQ(line.options.baud, 115200);
  EXPECT_EQ(line.options.timeoutSeconds, 0.5);
  EXPECT_TRUE(line.options.json && line.options.quiet && line.options.skipSame);
  EXPECT_EQ(line.options.report, "r.json");
  EXPECT_EQ(line.options.retries, 0);
  EXPECT_EQ(line.options.waitUnitSeconds, 10.0);
  EXPECT_EQ(Parse({"terminal", "--port", "/dev/pts/7", "--log", "wire.log"}).options.device, "/dev/pts/7");
}

TEST(StationCommandLine, WriteAndVerifyTakeAPortForEachUnit) {
  const StationCommandLine line = Parse(
      {"verify", "fw", "--port", "COM3", "--port", "/dev/ttyUSB1", "--com", "3=/dev/ttyUSB0"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.options.ports, (std::vector<std::string>{"COM3", "/dev/ttyUSB1"}));
  EXPECT_EQ(line.options.devices, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
  EXPECT_EQ(line.options.port, "COM3");
  EXPECT_EQ(line.options.device, "/dev/ttyUSB0");
  const StationCommandLine alone = Parse({"write", "fw"});
  EXPECT_EQ(alone.options.ports, std::vector<std::string>{"COM2"});
  EXPECT_EQ(alone.options.devices, std::vector<std::string>{"/dev/ttyS1"});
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
      {"read", "0x10", "256", "out"},
      {"read", "0", "0", "out"},
      {"read", "0", "255", "out"},
      {"read", "0xFFFFFF00", "0x200", "out"},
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

}  // namespace

}  // namespace qbxflash
