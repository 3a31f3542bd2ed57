// The byte log of the logging unit link: its burst lines over a scripted
// inner link and a clock that ticks a millisecond a look, each line in the
// file once it ends, and the files it refuses to log into.
#include "link/logging_unit_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace qbxflash {

namespace {

using Bytes = std::vector<uint8_t>;

// The last three digits are the milliseconds of the first stamp. Each burst of a script takes one
// tick, so the first line reads .123, the second .124 and the third .125.
constexpr int64_t kStart = 1798093862123;  // 2026-12-24T06:31:02.123Z

// The unit's side as a script: what each receive and poll gives, what each
// send answers; everything sent is kept.
struct ScriptedUnit {
  std::deque<PolledByte> polls;
  Bytes replies;
  uint16_t receiveStatus = 0;
  uint16_t sendStatus = 0;
  Bytes sent;
  int flushes = 0;
  int ticks = 0;
};

// The context is the address ScriptedLink stored, so the ScriptedUnit has to stay where it is for
// as long as the link is used.
ScriptedUnit& Unit(void* context) { return *static_cast<ScriptedUnit*>(context); }

// The operations capture nothing and find their script through the context alone. Replacing the
// contents of the unit between scripts therefore changes what an existing link answers.
UnitLink ScriptedLink(ScriptedUnit& unit) {
  UnitLink link;
  link.context = &unit;
  // Keeps the bytes whatever the status, unlike sendByte below, which keeps a byte only when the
  // status is 0. The log makes the same distinction: a refused single byte is left out, a command
  // is logged as handed over.
  link.sendBytes = [](void* context, const uint8_t* values, int count) {
    Unit(context).sent.insert(Unit(context).sent.end(), values, values + count);
    return Unit(context).sendStatus;
  };
  // Reads from the start of replies at each call and consumes nothing, so replies must hold at
  // least count bytes. The buffer is filled even when the status is a failure; that is how a test
  // can show that 92 04 with kLinkTimedOut stays out of the log.
  link.receiveBytes = [](void* context, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = Unit(context).replies[static_cast<size_t>(i)];
    return Unit(context).receiveStatus;
  };
  link.sendByte = [](void* context, uint8_t value) {
    if (Unit(context).sendStatus == 0) Unit(context).sent.push_back(value);
    return Unit(context).sendStatus;
  };
  // Calling front() on an empty deque is undefined, so a poll needs an entry queued beforehand.
  // Act queues its entries first and stops polling when none are left.
  link.pollByte = [](void* context) {
    const PolledByte polled = Unit(context).polls.front();
    Unit(context).polls.pop_front();
    return polled;
  };
  link.flush = [](void* context) -> uint16_t {
    ++Unit(context).flushes;
    return 0;
  };
  link.tickDelay = [](void* context, int ticks) { Unit(context).ticks += ticks; };
  return link;
}

// Hands out the current value and then advances it, so one look more or less by the log would
// shift every later stamp of a script.
int64_t TickingClock(void* context) { return (*static_cast<int64_t*>(context))++; }

// What a front-end does on the link, one step of a script.
enum class Step { Send, SendCommand, Receive, Poll };

// For a poll with bytes the status is not used: each byte is queued with status 0. To script a
// failing or a quiet poll, leave bytes empty.
struct Action {
  Step step;
  Bytes bytes;          // sent, received, or polled one by one
  uint16_t status = 0;  // the inner link's answer; a poll with no bytes gives it
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggingUnitLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    char folderTemplate[] = "/tmp/qbx_log_XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array and is
    // copied into folder only afterwards.
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    folder = folderTemplate;
    path = folder + "/terminal.log";
    // The log is given its inner link and clock before the logging link is made from it. Both
    // point at members of the fixture, which live as long as the test.
    log.inner = ScriptedLink(unit);
    log.time = LogTimeSource{&now, TickingClock};
    link = LoggingUnitLink(log);
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + folder).c_str()), 0); }

  // Plays one step through the logging link after loading the inner link with its answer, and
  // checks that status and polled bytes come back unchanged. What the log wrote is left for the
  // tests to compare.
  void Act(const Action& action) {
    switch (action.step) {
      case Step::Send:
        unit.sendStatus = action.status;
        // One call per byte, so that bytes joined on a line, as in "> F1 A5", show that separate
        // sends in a row form one burst.
        for (const uint8_t value : action.bytes) EXPECT_EQ(link.sendByte(link.context, value), action.status);
        break;
      case Step::SendCommand:
        unit.sendStatus = action.status;
        EXPECT_EQ(link.sendBytes(link.context, action.bytes.data(), static_cast<int>(action.bytes.size())),
                  action.status);
        break;
      case Step::Receive: {
        unit.replies = action.bytes;
        unit.receiveStatus = action.status;
        Bytes out(action.bytes.size());
        EXPECT_EQ(link.receiveBytes(link.context, out.data(), static_cast<int>(out.size())), action.status);
        break;
      }
      case Step::Poll:
        if (action.bytes.empty()) unit.polls.push_back(PolledByte{action.status, 0});
        for (const uint8_t value : action.bytes) unit.polls.push_back(PolledByte{0, value});
        while (!unit.polls.empty()) {
          // A copy, because the poll on the next line removes this entry from the deque.
          const PolledByte expected = unit.polls.front();
          const PolledByte polled = link.pollByte(link.context);
          EXPECT_EQ(polled.status, expected.status);
          EXPECT_EQ(polled.value, expected.value);
        }
        break;
    }
  }

  // The close ends a burst that is still open and so completes the last line; the file is read
  // only after it.
  std::string Closed() {
    std::string reason;
    EXPECT_TRUE(CloseUnitLinkLog(log, &reason)) << reason;
    return ReadFile(path);
  }

  std::string folder;
  std::string path;
  ScriptedUnit unit;
  int64_t now = kStart;
  UnitLinkLog log;
  UnitLink link;
};

// Ends the burst that is open, if there is one.
const Action kQuiet{Step::Poll, {}, kStatusNothingReceived};

struct Script {
  const char* name;
  std::vector<Action> actions;
  std::string logged;
};

TEST_F(LoggingUnitLinkTest, OneLinePerBurst) {
  const Script scripts[] = {
      {"a typed line and its reply",
       {{Step::Send, {0xF1, 0xA5}}, kQuiet, {Step::Poll, {0x91, 0x12, 0x92, 0x04, 0x00}}, kQuiet},
       "2026-12-24T06:31:02.123Z > F1 A5\n"
       "2026-12-24T06:31:02.124Z < 91 12 92 04 00\n"},
      {"a byte the other way ends a burst; the last one ends at the close",
       {{Step::Send, {0x80}}, {Step::Poll, {0x91}}, {Step::Send, {0x81, 0x82}}},
       "2026-12-24T06:31:02.123Z > 80\n"
       "2026-12-24T06:31:02.124Z < 91\n"
       "2026-12-24T06:31:02.125Z > 81 82\n"},
      {"quiet polls end a burst and log nothing themselves",
       {kQuiet, {Step::Send, {0x80}}, kQuiet, kQuiet, {Step::Send, {0x81}}, kQuiet},
       "2026-12-24T06:31:02.123Z > 80\n"
       "2026-12-24T06:31:02.124Z > 81\n"},
      {"a refused byte did not go",
       {{Step::Send, {0xF1}, kStatusTransmitFull}, {Step::Send, {0xA5}}},
       "2026-12-24T06:31:02.123Z > A5\n"},
      {"a failed poll ends the burst",
       {{Step::Poll, {0x91}}, {Step::Poll, {}, kStatusDeviceFailed}, {Step::Poll, {0x92}}},
       "2026-12-24T06:31:02.123Z < 91\n"
       "2026-12-24T06:31:02.124Z < 92\n"},
      {"a command as handed over, a reply when all of it came",
       {{Step::SendCommand, {0xF1, 0xA5}},
        {Step::Receive, {0x91, 0x12}},
        {Step::Receive, {0x92, 0x04}, kLinkTimedOut},
        {Step::SendCommand, {0x80}, kStatusTransmitFull}},
       "2026-12-24T06:31:02.123Z > F1 A5\n"
       "2026-12-24T06:31:02.124Z < 91 12\n"
       "2026-12-24T06:31:02.125Z > 80\n"},
      {"nothing at all", {kQuiet}, ""},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    unit = ScriptedUnit{};
    now = kStart;
    std::string reason;
    ASSERT_TRUE(OpenUnitLinkLog(log, path, &reason)) << reason;
    for (const Action& action : script.actions) Act(action);
    EXPECT_EQ(Closed(), script.logged);
    unlink(path.c_str());
  }
}

TEST_F(LoggingUnitLinkTest, EveryOperationReachesTheInnerLink) {
  std::string reason;
  ASSERT_TRUE(OpenUnitLinkLog(log, path, &reason)) << reason;
  Act({Step::Send, {0xF1}});
  Act({Step::SendCommand, {0xA5, 0x80}});
  EXPECT_EQ(link.flush(link.context), 0);
  link.tickDelay(link.context, 3);
  Closed();
  EXPECT_EQ(unit.sent, (Bytes{0xF1, 0xA5, 0x80}));
  EXPECT_EQ(unit.flushes, 1);
  EXPECT_EQ(unit.ticks, 3);
}

// A crash after a line has ended loses nothing of it.
TEST_F(LoggingUnitLinkTest, ALineIsInTheFileOnceItEnds) {
  std::string reason;
  ASSERT_TRUE(OpenUnitLinkLog(log, path, &reason)) << reason;
  Act({Step::Send, {0xF1, 0xA5}});
  // The burst is still open, so nothing of it is in the file yet.
  EXPECT_EQ(ReadFile(path), "");
  Act(kQuiet);
  EXPECT_EQ(ReadFile(path), "2026-12-24T06:31:02.123Z > F1 A5\n");
  Act({Step::Poll, {0x91}});
  EXPECT_EQ(ReadFile(path), "2026-12-24T06:31:02.123Z > F1 A5\n");
  EXPECT_EQ(Closed(), "2026-12-24T06:31:02.123Z > F1 A5\n2026-12-24T06:31:02.124Z < 91\n");
}

// No quiet poll is needed for the split: the line ends when it holds 256 bytes, and the 257th
// starts a new one with a stamp of its own.
TEST_F(LoggingUnitLinkTest, AStreamGoesOnInANewLineEvery256Bytes) {
  std::string reason;
  ASSERT_TRUE(OpenUnitLinkLog(log, path, &reason)) << reason;
  Bytes stream;
  // The cast wraps after FF, so the 300 bytes are 00 to FF followed by 00 to 2B, the 44 bytes left
  // for the second line.
  for (int i = 0; i < 300; ++i) stream.push_back(static_cast<uint8_t>(i));
  Act({Step::Poll, stream});
  std::istringstream lines(Closed());
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, third));
  EXPECT_EQ(first.substr(0, 29), "2026-12-24T06:31:02.123Z < 00");
  // The stamp has 24 characters, the space and the direction sign make 26, and each byte adds a
  // space and two digits: 26 + 768 = 794.
  EXPECT_EQ(first.size(), 26 + 256 * 3u);
  EXPECT_EQ(first.substr(first.size() - 3), " FF");
  EXPECT_EQ(second,
            "2026-12-24T06:31:02.124Z < 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 "
            "16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B");
}

TEST_F(LoggingUnitLinkTest, OpenKeepsAnExistingLogAndAddsToIt) {
  { std::ofstream(path) << "an older log\n"; }
  std::string reason;
  ASSERT_TRUE(OpenUnitLinkLog(log, path, &reason)) << reason;
  Act({Step::Send, {0xF1}});
  EXPECT_EQ(Closed(), "an older log\n2026-12-24T06:31:02.123Z > F1\n");
}

TEST_F(LoggingUnitLinkTest, OpenRefusesWhatIsNoRegularFile) {
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {folder, "not a regular file"},
      {folder + "/fifo", "not a regular file"},  // refused without waiting for a reader
      {"/dev/null", "not a regular file"},
      {folder + "/none/terminal.log", "No such file or directory"},
  };
  for (const auto& target : refused) {
    SCOPED_TRACE(target.path);
    std::string reason;
    EXPECT_FALSE(OpenUnitLinkLog(log, target.path, &reason));
    EXPECT_EQ(reason, target.reason);
    // A refused open leaves no descriptor behind in the log, which is why the same object can be
    // tried with the next target.
    EXPECT_EQ(log.fd, -1);
  }
}

// The case of -1 needs rounding down: division towards zero would give second 0 and a millisecond
// of -1 instead of 23:59:59.999 on the day before. The case from 2000 is the last millisecond of a
// leap day in a century year that has one.
TEST(LogTimeStampTest, UtcToTheMillisecond) {
  const struct {
    int64_t milliseconds;
    const char* text;
  } stamps[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951868799999, "2000-02-29T23:59:59.999Z"},
      {kStart, "2026-12-24T06:31:02.123Z"},
  };
  for (const auto& stamp : stamps) EXPECT_EQ(LogTimeStamp(stamp.milliseconds), stamp.text);
}

}  // namespace

}  // namespace qbxflash
