// One unit's command as the library and the command words share it: the
// settings the options give, what a stop or a failure ends it with (before
// a byte reaches the unit), the result event's fields; and the library's
// refusals of a setting said as the command words say them.
#include "api/unit_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/station_command_line.h"
#include "qbxflash/qbxflash.h"

namespace qbxflash {

namespace {

// The settings are merged from three sources: the timeout in seconds, the options and the extras.
// Each field gets a value of its own choosing here, so one that is not carried over shows up.
TEST(UnitJobSettings, TakeEveryOptionAndTheCommandWordsOwn) {
  CommandOptions options;
  options.retries = 7;
  options.skipSame = true;
  options.keepUnwritten = true;
  options.waitUnitSeconds = 3.5;
  JobExtras extras;
  extras.dryRun = true;
  extras.confirm = true;
  extras.arrival.probeMs = 250;
  const std::vector<Span> given;
  const UnitCommandSettings settings = JobSettingsOf(1.2345, options, extras, &given);
  // 1.2345 s is 1234.5 ms and must come out as 1235; cutting off the fraction would give 1234 and
  // a shorter wait than was asked for.
  EXPECT_EQ(settings.timeoutMs, 1235);
  EXPECT_EQ(settings.retries, 7);
  EXPECT_TRUE(settings.skipSame);
  EXPECT_TRUE(settings.keepUnwritten);
  EXPECT_EQ(settings.waitUnitSeconds, 3.5);
  EXPECT_TRUE(settings.dryRun);
  EXPECT_TRUE(settings.confirm);
  EXPECT_EQ(settings.arrival.probeMs, 250);
  // The address is compared, not the contents: the settings point at the caller's vector, which
  // therefore has to outlive them.
  EXPECT_EQ(settings.given, &given);
}

// A pseudo-terminal's far end plays the unit, which must hear nothing of
// a command that ends before it begins.
class UnitJobDrive : public testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps the test from hanging on a silent line.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master_, 0);
    // The far end can be opened by its ptsname only after grantpt and unlockpt, so both come
    // before OpenStationPort.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    station_.waits = &waits_;
    std::string reason;
    ASSERT_EQ(OpenStationPort(station_, ptsname(master_), 19200, &reason), kStatusOk) << reason;
    // The sink gets told_ back as an untyped pointer, so the cast has to name exactly the type of
    // told_.
    AddSink(outlet_, EventSink{&told_, [](void* context, const StationEvent& event) {
                                 static_cast<std::vector<StationEvent>*>(context)->push_back(event);
                               }});
    job_.image = &image_;
    // The 3 given here is the block count that the start and result events are later expected to
    // carry.
    StartJob(job_, &outlet_, "COM2", "/dev/ttyS1", 3);
  }
  void TearDown() override {
    // The station's end is closed while the master is still open, so the port is not hung up
    // before it is closed.
    std::string reason;
    (void)CloseStationPort(station_, &reason);
    close(master_);
  }
  bool UnitHeardNothing() const {
    // A timeout of 0 only looks and does not wait. An event without POLLIN, such as a hang-up,
    // brings no bytes and so counts as silence.
    pollfd fd{master_, POLLIN, 0};
    return poll(&fd, 1, 0) == 0 || (fd.revents & POLLIN) == 0;
  }

  int master_ = -1;
  // station_ keeps a pointer to waits_, which is declared before it and so destroyed after it.
  Waits waits_;
  StationLink station_;
  EventOutlet outlet_;
  std::vector<StationEvent> told_;
  BlockLayout image_;
  UnitJob job_;
};

TEST_F(UnitJobDrive, AStopBeforeTheFirstByteEndsItAsItsEndingSays) {
  struct Case {
    bool ownEnding;
    int status;
    const char* reason;
  };
  // Without a handler of its own a stopped job ends with 130, the shell's usual status for an
  // interrupt (128 + 2), and "stopped". With one, the handler's status and reason stand instead.
  for (const Case& c : {Case{false, 130, "stopped"}, Case{true, 3, "the port is gone"}}) {
    SCOPED_TRACE(c.reason);
    // Both rounds share job_, so the result of the first is cleared; otherwise its status and
    // failure could pass for the second's.
    job_.result = UnitCommandResult{};
    // over answers true from its first call, so the job is stopped before it has anything to send.
    job_.ending.over = [](void*) { return true; };
    job_.ending.abandoned = nullptr;
    if (c.ownEnding) {
      job_.ending.abandoned = [](void*, UnitCommandResult* result) {
        result->status = 3;
        result->failure = "the port is gone";
      };
    }
    DriveJob(station_, job_);
    EXPECT_EQ(job_.result.status, c.status);
    EXPECT_EQ(job_.result.failure, c.reason);
    EXPECT_TRUE(UnitHeardNothing());
    // DriveJob itself tells no event for a job stopped this early; the start and result events are
    // built by functions of their own.
    EXPECT_TRUE(told_.empty());
  }
}

TEST_F(UnitJobDrive, AFailureOfItsOwnFailsTheUnitAlone) {
  // The exception must not leave DriveJob: it becomes this job's status and failure text, with
  // what() after a fixed prefix.
  job_.ending.over = [](void*) -> bool { throw std::runtime_error("no memory"); };
  DriveJob(station_, job_);
  EXPECT_EQ(job_.result.status, kExitFailed);
  EXPECT_EQ(job_.result.failure, "the unit's command failed: no memory");
  EXPECT_TRUE(UnitHeardNothing());
}

TEST_F(UnitJobDrive, StartAndResultEventsCarryTheUnitsFields) {
  job_.settings.dryRun = true;
  job_.result.counts.dryRun = true;
  const StationEvent start = JobStartEvent(job_, "fw.s19", 115200, 3);
  EXPECT_EQ(start.kind, EventKind::Start);
  EXPECT_EQ(start.port, "COM2");
  EXPECT_EQ(start.device, "/dev/ttyS1");
  EXPECT_EQ(start.file, "fw.s19");
  EXPECT_EQ(start.baud, 115200);
  EXPECT_EQ(start.blocks, 3U);
  EXPECT_TRUE(start.dryRun);

  // A status without a failure text still needs a reason, so one is made from the number:
  // kExitNoAnswer gives "exit status 4".
  job_.result.status = kExitNoAnswer;
  job_.result.wouldWrite = {0x100};
  StationEvent result = JobResultEvent(job_, 1.5, true);
  EXPECT_EQ(result.kind, EventKind::Result);
  EXPECT_EQ(result.status, kExitNoAnswer);
  EXPECT_EQ(result.counts.blocks, 3U);
  EXPECT_EQ(result.seconds, 1.5);
  EXPECT_TRUE(result.begun);
  EXPECT_EQ(result.reason, "exit status 4");
  EXPECT_EQ(result.failure, "exit status 4");
  EXPECT_EQ(result.wouldWrite, std::vector<uint32_t>{0x100});

  // Once the failure has been told, the result event leaves failure empty so that it is not told
  // twice, while reason keeps the text.
  job_.failureTold = true;
  result = JobResultEvent(job_, 1.5, false);
  EXPECT_EQ(result.reason, "exit status 4");
  EXPECT_EQ(result.failure, "");
  EXPECT_FALSE(result.begun);

  // A fresh result has no failure to explain, so the reason is empty and not an "exit status 0".
  job_.result = UnitCommandResult{};
  result = JobResultEvent(job_, 0, true);
  EXPECT_EQ(result.reason, "");
}

// The library's settings are refused in the words of the command line's
// options, without their dashes.
TEST(UnitJobRefusals, TheLibraryTellsABadSettingAsTheCommandWordsDo) {
  struct Case {
    const char* option;
    const char* value;
    PortSettings settings;
  };
  // Each case spoils a single setting and leaves the others at their defaults, so the refusal can
  // only be about that one.
  PortSettings badBaud;
  badBaud.baud = 1234;
  PortSettings badTimeout;
  badTimeout.timeoutSeconds = 0;
  // The zero timeout is spelled with six decimals, as a double is printed by default with %f,
  // because the two messages are compared as whole texts.
  for (const Case& c : {Case{"--baud", "1234", badBaud}, Case{"--timeout", "0.000000", badTimeout}}) {
    SCOPED_TRACE(c.option);
    const std::vector<const char*> args = {"qbxflash", "write", "fw.s19", c.option, c.value};
    const StationCommandLine line = ParseStationCommandLine(static_cast<int>(args.size()), args.data());
    Unit unit;
    // kUsage shows that the settings are judged as a usage error, whether or not a COM2 exists on
    // the machine.
    const Result opened = Open(unit, "COM2", c.settings);
    EXPECT_EQ(opened.status, status::kUsage);
    // The library's reason begins with the option's bare name, so putting "--" before it must give
    // the command line's error letter for letter.
    EXPECT_EQ("--" + opened.reason, line.error);
  }
}

}  // namespace

}  // namespace qbxflash
