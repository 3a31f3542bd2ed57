#include "broker/mqtt_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "broker/mqtt_settings.h"

namespace qbxflash {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct GoodUrl {
  const char* text;
  const char* user;
  const char* host;
  const char* prefix;
  const char* written;
  int port;
  bool tls;
};

TEST(MqttUrl, ReadsEveryPartWithItsDefault) {
  const GoodUrl cases[] = {
      {"mqtt://broker", "", "broker", "qbxflash", "mqtt://broker:1883/qbxflash", 1883, false},
      {"mqtts://broker.plant.example", "", "broker.plant.example", "qbxflash",
       "mqtts://broker.plant.example:8883/qbxflash", 8883, true},
      {"MQTT://line3@10.0.0.7:1884/plant/line3", "line3", "10.0.0.7", "plant/line3",
       "mqtt://line3@10.0.0.7:1884/plant/line3", 1884, false},
      {"mqtts://[::1]:9883/", "", "::1", "qbxflash", "mqtts://[::1]:9883/qbxflash", 9883, true},
      {"mqtt://[fe80::1]", "", "fe80::1", "qbxflash", "mqtt://[fe80::1]:1883/qbxflash", 1883, false},
  };
  for (const GoodUrl& good : cases) {
    MqttUrl url;
    std::string why;
    ASSERT_TRUE(ParseMqttUrl(good.text, &url, &why)) << good.text << ": " << why;
    EXPECT_EQ(url.tls, good.tls) << good.text;
    EXPECT_EQ(url.user, good.user) << good.text;
    EXPECT_EQ(url.host, good.host) << good.text;
    EXPECT_EQ(url.port, good.port) << good.text;
    EXPECT_EQ(url.prefix, good.prefix) << good.text;
    EXPECT_EQ(MqttUrlText(url), good.written) << good.text;
    MqttUrl again;
    ASSERT_TRUE(ParseMqttUrl(MqttUrlText(url), &again, &why));
    EXPECT_EQ(MqttUrlText(again), good.written);
  }
}

TEST(MqttUrl, RefusesWhatIsNoBrokerAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://broker", "starts with mqtt://"},
      {"mqtt://", "names no host"},
      {"mqtt://:1883", "names no host"},
      {"mqtt://broker:0", "port"},
      {"mqtt://broker:65536", "port"},
      {"mqtt://broker:12x", "port"},
      {"mqtt://[::1", "brackets"},
      {"mqtt://[zz]", "IPv6"},
      {"mqtt://bro ker", "host name"},
      {"mqtt://@broker", "no user name"},
      {"mqtt://broker/a//b", "empty level"},
      {"mqtt://broker/a/", "empty level"},
      {"mqtt://broker/a/+/b", "wildcards"},
      {"mqtt://broker/line#3", "wildcards"},
      {"mqtt://broker/a\tb", "control character"},
  };
  for (const auto& [text, reason] : cases) {
    MqttUrl url;
    std::string why;
    EXPECT_FALSE(ParseMqttUrl(text, &url, &why)) << text;
    EXPECT_THAT(why, HasSubstr(reason)) << text;
  }
}

TEST(MqttUrl, RefusesAPasswordWithoutRepeatingIt) {
  MqttUrl url;
  std::string why;
  EXPECT_FALSE(ParseMqttUrl("mqtts://line3:Hunter2-secret@broker/plant", &url, &why));
  EXPECT_THAT(why, HasSubstr("QBXFLASH_MQTT_PASSWORD"));
  EXPECT_THAT(why, HasSubstr("--mqtt-password-file"));
  EXPECT_THAT(why, Not(HasSubstr("Hunter2")));
}

TEST(TopicLevel, MakesANameOneSafeLevel) {
  const std::pair<std::string, std::string> cases[] = {
      {"ttyUSB0", "ttyUSB0"},          {"line/3", "line_3"},           {"a+b#c", "a_b_c"}, {"", "_"},
      {std::string("n\0m", 3), "n_m"}, {"tab\there\x7f", "tab_here_"},
  };
  for (const auto& [name, level] : cases) EXPECT_EQ(TopicLevel(name), level);
}

struct PasswordFolder : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/qbx-password-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    unsetenv("QBXFLASH_MQTT_PASSWORD");
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir + "'").c_str());
    unsetenv("QBXFLASH_MQTT_PASSWORD");
  }
  std::string File(const std::string& text, mode_t mode) {
    std::string path = dir + "/password";
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(PasswordFolder, TakesTheFilesFirstLineElseTheEnvironment) {
  std::string password;
  bool has = true;
  std::string why;
  ASSERT_TRUE(ReadMqttPassword("", &password, &has, &why));
  EXPECT_FALSE(has);
  setenv("QBXFLASH_MQTT_PASSWORD", "from-env", 1);
  ASSERT_TRUE(ReadMqttPassword("", &password, &has, &why));
  EXPECT_TRUE(has);
  EXPECT_EQ(password, "from-env");
  ASSERT_TRUE(ReadMqttPassword(File("from file \t x\nsecond line\n", 0600), &password, &has, &why)) << why;
  EXPECT_TRUE(has);
  EXPECT_EQ(password, "from file \t x");
}

TEST_F(PasswordFolder, RefusesAFileOthersMayReadAndNeverSaysThePassword) {
  for (mode_t mode : {0644, 0640, 0606, 0620}) {
    std::string password;
    bool has = true;
    std::string why;
    EXPECT_FALSE(ReadMqttPassword(File("Sekrit-77\n", mode), &password, &has, &why)) << mode;
    EXPECT_FALSE(has);
    EXPECT_THAT(why, HasSubstr("chmod 600"));
    EXPECT_THAT(why, Not(HasSubstr("Sekrit")));
  }
  std::string password;
  bool has = true;
  std::string why;
  EXPECT_FALSE(ReadMqttPassword(File("\nSekrit-77\n", 0600), &password, &has, &why));
  EXPECT_THAT(why, HasSubstr("no password"));
  EXPECT_FALSE(ReadMqttPassword(dir + "/none", &password, &has, &why));
  EXPECT_THAT(why, HasSubstr("cannot open"));
}

}  // namespace
}  // namespace qbxflash
