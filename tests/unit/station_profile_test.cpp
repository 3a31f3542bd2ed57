// The station's profile: the example in doc/ read whole, values as the
// command line takes them, and each refusal with its line and key.
#include "station/station_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/unit/temp_folder.h"

namespace qbxflash {

namespace {

using testing::HasSubstr;

using Option = std::tuple<std::string, std::string, ProfileValue, unsigned>;

// Flattens the options into tuples, so that one EXPECT_EQ compares names, values, kinds, lines and
// order together.
std::vector<Option> Options(const StationProfile& profile) {
  std::vector<Option> options;
  for (const ProfileOption& option : profile.options) {
    options.emplace_back(option.name, option.value, option.kind, option.line);
  }
  return options;
}

// Numbers come as text too, just as strings do; in these tests only true and false give another
// kind.
constexpr ProfileValue kText = ProfileValue::Text;

// Ties the example to the reader: adding, removing or moving a key in the example means changing
// the list below. QBX_SOURCE_DIR has to be defined by the build as a string.
TEST(StationProfile, TheExampleInDocReadsWhole) {
  const std::string path = std::string(QBX_SOURCE_DIR) + "/doc/station-profile.toml";
  StationProfile profile;
  std::string why;
  ASSERT_TRUE(ReadStationProfile(path, &profile, &why)) << why;
  EXPECT_EQ("MAIN305.S19", profile.file);
  std::vector<std::string> names;
  for (const ProfileOption& option : profile.options) names.push_back(option.name);
  // Options keep the order of the file. The firmware file and the slots are not among them,
  // because the reader puts those into profile.file and profile.slots.
  EXPECT_EQ((std::vector<std::string>{"baud",
                                      "retries",
                                      "skip-same",
                                      "keep-unwritten",
                                      "timeout",
                                      "serial-at",
                                      "serial-format",
                                      "serial-file",
                                      "serial-start",
                                      "journal",
                                      "count",
                                      "probe",
                                      "gone-after",
                                      "station",
                                      "operator",
                                      "work-order",
                                      "report",
                                      "json",
                                      "mqtt",
                                      "mqtt-ca",
                                      "mqtt-cert",
                                      "mqtt-key",
                                      "mqtt-password-file",
                                      "spool",
                                      "metrics"}),
            names);
  // Index 5 is serial-at in the list above, counting from 0, so a key put in before it shifts this
  // check. The value keeps its hex spelling and is not turned into decimal.
  const ProfileOption& at = profile.options[5];
  EXPECT_EQ("0x1FFF0", at.value);
  // Index 2 is skip-same. A switch set to false is still listed, as SwitchOff, so it can be told
  // from a key that is absent.
  EXPECT_EQ(ProfileValue::SwitchOff, profile.options[2].kind);
  // Asserted, since the lines below index both slots.
  ASSERT_EQ(2U, profile.slots.size());
  EXPECT_EQ("A1", profile.slots[0].name);
  EXPECT_EQ("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0", profile.slots[1].port);
  // Each slot keeps its line in the file, which the refusal of a repeated name quotes.
  EXPECT_LT(profile.slots[0].line, profile.slots[1].line);
}

// Adds to the temporary folder a way to read a profile from a string, through a real file, because
// ReadStationProfile takes a path.
class ProfileTest : public TempFolderTest {
 protected:
  // Reads text as a profile; why when it is refused.
  bool Read(const std::string& text, StationProfile* profile, std::string* why) const {
    // Every text goes under the same name, so expected messages can all begin with the one path.
    Put("station.toml", text);
    return ReadStationProfile(Path("station.toml"), profile, why);
  }
};

TEST_F(ProfileTest, ValuesAsTheCommandLineGivesThem) {
  StationProfile profile;
  std::string why;
  ASSERT_TRUE(
      Read("# line 1\n"
           "serial-at = 0x10010\n"
           "baud = 115200\n"
           "count = 0o17\n"
           "serial-format = \"dec:6\"\n"
           "json = true\n"
           "quiet = false\n"
           "port = [\"/dev/ttyUSB0\",\n"
           "        \"/dev/ttyUSB1\"]\n"
           "com = [\"2=/dev/ttyUSB2\"]\n"
           "operator = \"\"\n"
           "file = \"fw.srec\"\n",
           &profile, &why))
      << why;
  EXPECT_EQ((std::vector<Option>{{"serial-at", "0x10010", kText, 2},
                                 {"baud", "115200", kText, 3},
                                 {"count", "15", kText, 4},
                                 {"serial-format", "dec:6", kText, 5},
                                 {"json", "", ProfileValue::SwitchOn, 6},
                                 {"quiet", "", ProfileValue::SwitchOff, 7},
                                 {"port", "/dev/ttyUSB0", kText, 8},
                                 {"port", "/dev/ttyUSB1", kText, 9},
                                 {"com", "2=/dev/ttyUSB2", kText, 10},
                                 {"operator", "", kText, 11}}),
            Options(profile));
  // The file key is taken out of the options and kept with its own line, 12.
  EXPECT_EQ("fw.srec", profile.file);
  EXPECT_EQ(12U, profile.fileLine);
  EXPECT_TRUE(profile.slots.empty());
}

TEST_F(ProfileTest, RefusalsNameTheLineAndTheKey) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"baud = 115200\nretries = \n", ":2: "},  // the parser's own words follow
      {"baud = 115200\nbaud = 9600\n", ":2: "},
      {"\n\ntimeout = 1.5\n", ":3: timeout: a floating-point number is not an option's value"},
      {"count = 1979-05-27\n", ":1: count: a date is not an option's value"},
      {"\n[mqtt]\nurl = \"mqtt://x\"\n", ":2: mqtt: a table where a value belongs"},
      {"mqtt.url = \"mqtt://x\"\n", ":1: mqtt: a table where a value belongs"},
      {"port = [\"a\",\n  [\"b\"]]\n", ":2: port: an array inside an array is not an option's value"},
      {"port = [\"a\",\n  1.0]\n", ":2: port: a floating-point number is not an option's value"},
      {"file = 7\n", ":1: file: the firmware file's name is a string"},
      {"\n[slot]\nname = \"A1\"\n", ":2: slot: each slot is a [[slot]] table"},
      {"slot = \"A1\"\n", ":1: slot: each slot is a [[slot]] table"},
      {"[[slot]]\nname = \"A1\"\nport = \"/dev/ttyUSB0\"\n\n[[slot]]\nport = \"/dev/ttyUSB1\"\n",
       ":5: [[slot]]: it has no name"},
      {"[[slot]]\nname = \"A1\"\n", ":1: [[slot]]: it has no port"},
      {"[[slot]]\nname = \"A1\"\nport = 3\n", ":3: slot.port: a slot's port is a string, not empty"},
      {"[[slot]]\nname = \"\"\nport = \"/dev/ttyUSB0\"\n",
       ":2: slot.name: a slot's name is a string, not empty"},
      {"[[slot]]\nname = \"A1\"\nport = \"p\"\nbaud = 9600\n", ":4: slot.baud: not a slot's key"},
      {"[[slot]]\nname = \"A1\"\nport = \"p\"\n[[slot]]\nname = \"A1\"\nport = \"q\"\n",
       ":4: slot.name: \"A1\" names the slot of line 1 already"},
  };
  for (const auto& c : cases) {
    StationProfile profile;
    // A mark to show that a refused read leaves the caller's file name alone, whatever was parsed
    // before the error.
    profile.file = "untouched";
    std::string why;
    EXPECT_FALSE(Read(c.text, &profile, &why)) << c.text;
    // A substring is enough because the parser's own wording follows the line number in the first
    // two cases. The path is part of it, so the line must come directly after the name.
    EXPECT_THAT(why, HasSubstr(Path("station.toml") + c.why)) << c.text;
    EXPECT_EQ("untouched", profile.file);
  }
}

// Failures to read the file have no line or key, only the path and the system's text for the
// error.
TEST_F(ProfileTest, WhatCannotBeReadIsRefused) {
  StationProfile profile;
  std::string why;
  EXPECT_FALSE(ReadStationProfile(Path("missing.toml"), &profile, &why));
  EXPECT_EQ(Path("missing.toml") + ": No such file or directory", why);
  // On Linux a directory can be opened for reading and fails only at the read, with EISDIR, so a
  // successful open does not prove that the profile can be read.
  EXPECT_FALSE(ReadStationProfile(folder_, &profile, &why));
  EXPECT_EQ(folder_ + ": Is a directory", why);
}

}  // namespace

}  // namespace qbxflash
