#include "broker/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "broker/spool_folder.h"
#include "broker/spool_segment.h"

namespace qbxflash {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct SpoolFolder : ::testing::Test {
  std::string root;
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/qbx-spool-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    dir = root + "/state/qbxflash/spool";
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  static SpoolHeader Header() { return SpoolHeader{"mqtt://broker:1883/qbxflash", "/etc/ca.pem", "", ""}; }
  static SpoolMessage Event(int n) {
    return SpoolMessage{"st/ttyS0/unit", "{\"id\":\"r-" + std::to_string(n) + "\"}", n % 2 == 0};
  }
  std::vector<std::string> Read(const std::string& name) {
    int dirFd = OpenSpoolFolder(dir, false, &why);
    SpoolSegment segment;
    std::vector<std::string> payloads;
    if (!ClaimSegment(dirFd, name, &segment)) return {"unclaimed"};
    SegmentReader reader;
    StartReading(reader, segment.fd, segment.acked);
    SpoolMessage message;
    uint64_t end = 0;
    while (NextRecord(reader, &message, &end)) payloads.push_back(message.payload);
    ReleaseSegment(segment);
    close(dirFd);
    return payloads;
  }
  std::string why;
};

TEST(SpoolRecord, KeepsEveryByteOfTopicAndPayloadOnOneLine) {
  SpoolMessage message{"st/p/unit", "tab\there\nnew\\line\r", true};
  std::string line = SpoolRecordLine(message);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  SpoolMessage back;
  ASSERT_TRUE(ParseSpoolRecordLine(std::string_view(line).substr(0, line.size() - 1), &back));
  EXPECT_EQ(back.topic, message.topic);
  EXPECT_EQ(back.payload, message.payload);
  EXPECT_TRUE(back.retain);
  SpoolHeader header{"mqtts://b:8883/p", "/ca\tx", "/c", "/k"};
  std::string headerLine = SpoolHeaderLine(header);
  SpoolHeader readBack;
  ASSERT_TRUE(ParseSpoolHeaderLine(std::string_view(headerLine).substr(0, headerLine.size() - 1), &readBack));
  EXPECT_EQ(readBack.caFile, "/ca\tx");
  for (const char* bad : {"x\ttopic\tp", "-\t\tp", "-\ttopic", "-\ttopic\tbad\\q"}) {
    EXPECT_FALSE(ParseSpoolRecordLine(bad, &back)) << bad;
  }
}

TEST_F(SpoolFolder, IsMadePrivateAndItsFilesTooAndEventsReadBackInOrder) {
  Spool spool;
  ASSERT_TRUE(OpenSpool(spool, dir, 1 << 20, Header(), &why)) << why;
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(AppendToSpool(spool, Event(n)));
  struct stat status {};
  ASSERT_EQ(stat(dir.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((root + "/state").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  std::string name = spool.own.name;
  ASSERT_EQ(stat((dir + "/" + name).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(Read(name), std::vector<std::string>{"unclaimed"}) << "a live command's segment is its own";
  CloseSpool(spool);
  EXPECT_THAT(Read(name), ElementsAre("{\"id\":\"r-0\"}", "{\"id\":\"r-1\"}", "{\"id\":\"r-2\"}"));
}

TEST_F(SpoolFolder, AFolderOthersCouldPlantInIsRefused) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod 777 '" + dir + "'").c_str()), 0);
  Spool spool;
  EXPECT_FALSE(OpenSpool(spool, dir, 1 << 20, Header(), &why));
  EXPECT_THAT(why, HasSubstr("may be written by other users"));
  std::string link = root + "/link";
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  Spool linked;
  EXPECT_FALSE(OpenSpool(linked, link, 1 << 20, Header(), &why));
  EXPECT_THAT(why, HasSubstr("a link is not followed"));
}

TEST_F(SpoolFolder, AFullSpoolRefusesTheCommandAndAcknowledgedEventsNoLongerCount) {
  Spool first;
  ASSERT_TRUE(OpenSpool(first, dir, 4096, Header(), &why)) << why;
  while (first.end < 4096) ASSERT_TRUE(AppendToSpool(first, Event(1)));
  std::string name = first.own.name;
  CloseSpool(first);
  Spool second;
  EXPECT_FALSE(OpenSpool(second, dir, 4096, Header(), &why));
  EXPECT_THAT(why, HasSubstr("is full"));
  EXPECT_THAT(why, HasSubstr("qbxflash publish"));
  EXPECT_THAT(why, HasSubstr("--spool-max"));
  int dirFd = OpenSpoolFolder(dir, false, &why);
  struct stat status {};
  ASSERT_EQ(fstatat(dirFd, name.c_str(), &status, 0), 0);
  SaveAckedOffset(dirFd, name, static_cast<uint64_t>(status.st_size));
  close(dirFd);
  EXPECT_TRUE(OpenSpool(second, dir, 4096, Header(), &why)) << why;
  CloseSpool(second);
}

TEST_F(SpoolFolder, ALineCutShortIsNeverAnEvent) {
  Spool spool;
  ASSERT_TRUE(OpenSpool(spool, dir, 1 << 20, Header(), &why)) << why;
  ASSERT_TRUE(AppendToSpool(spool, Event(1)));
  std::string name = spool.own.name;
  CloseSpool(spool);
  std::ofstream(dir + "/" + name, std::ios::app) << "-\tst/ttyS0/unit\t{\"id\":\"torn";
  EXPECT_THAT(Read(name), ElementsAre("{\"id\":\"r-1\"}"));
}

TEST_F(SpoolFolder, TheDefaultFolderFollowsXdgStateHomeElseHome) {
  const char* state = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  std::string savedState = state ? state : "";
  std::string savedHome = home ? home : "";
  setenv("XDG_STATE_HOME", "/var/state", 1);
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(DefaultSpoolDir(), "/var/state/qbxflash/spool");
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(DefaultSpoolDir(), "/home/op/.local/state/qbxflash/spool");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultSpoolDir(), "/home/op/.local/state/qbxflash/spool");
  if (state) setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  if (home) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace qbxflash
