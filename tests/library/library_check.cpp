// The installed libqbxflash as a program of someone else's uses it: built
// through pkg-config against the staged headers and library, driving
// qbxsim units, and held against what `qbxflash write --json` says of the
// same units. QBXSIM, QBXFLASH and QBX_SOURCE_DIR name what it runs.
#include <gtest/gtest.h>
#include <qbxflash/qbxflash.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// getenv gives null for an unset variable, and a std::string built from null is undefined
// behaviour, so unset reads as empty here.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The directory is made on the first call and its name kept for the whole process, so every later
// call names the same place. mkdtemp writes the unique letters over the X's, which is why the path
// is a writable array and not a literal.
std::string Scratch() {
  static const std::string dir = [] {
    char path[] = "/tmp/qbx-library-XXXXXX";
    return std::string(mkdtemp(path));
  }();
  return dir;
}

std::string Demo() { return Env("QBX_SOURCE_DIR") + "/demo/MAIN305.S19"; }

// A simulated unit behind a link of its own, until the test ends.
struct Sim {
  // Starts qbxsim as a child process and returns once its link exists, so that a test can open the
  // port straight away.
  explicit Sim(const std::string& name, const std::vector<std::string>& faults = {}) {
    link = Scratch() + "/" + name;
    std::vector<std::string> args{Env("QBXSIM"), "--link", link};
    args.insert(args.end(), faults.begin(), faults.end());
    pid = fork();
    // The pointers in argv point into the child's own copy of args, which lives until execv
    // replaces the process. The null at the end is how execv finds the end of the list. If execv
    // fails, _exit leaves without running the exit handlers or flushing the stdio buffers copied
    // from the test process.
    if (pid == 0) {
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      (void)!freopen("/dev/null", "w", stdout);
      (void)!freopen("/dev/null", "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Waits for at most 2000 × 5 ms, about ten seconds. lstat looks at the link itself and not at
    // what it leads to. When the time runs out the constructor still returns, and the failure
    // shows later, in the test that opens the port.
    struct stat seen {};
    for (int i = 0; i < 2000 && lstat(link.c_str(), &seen) != 0; ++i) usleep(5000);
  }
  // waitpid reaps the child after the signal, so no zombie stays behind and the simulator is gone
  // before the test ends.
  ~Sim() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // A copy would signal and wait for the same pid a second time, when the system may already have
  // given it to another process.
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  pid_t pid = -1;
  std::string link;
};

// Runs the command through the shell and returns its standard output without the newlines. A
// command that can't be started gives an empty list, and the exit status is dropped, so callers
// judge by the lines alone. fgets takes at most 4095 characters at a time; a longer line comes
// back as several entries.
std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* out = popen(command.c_str(), "r");
  char buffer[4096];
  while (out && fgets(buffer, sizeof buffer, out)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  if (out) pclose(out);
  return lines;
}

// The file and port stand in single quotes for the shell and so must not contain one. The extra
// text goes in unquoted, so that it can hold several arguments; its caller does the quoting.
std::vector<std::string> CommandWordJson(const std::string& file, const std::string& port,
                                         const std::string& more = "") {
  return Lines(Env("QBXFLASH") + " write '" + file + "' --port '" + port + "' --json " + more +
               " 2>/dev/null");
}

// A JSON event without what differs from one run to the next or one port
// to the next.
std::string Steady(const std::string& json) {
  // Each alternative starts with the comma before the field, so what is left keeps its commas
  // right: {"event":"unit","port":"/tmp/a","blocks":14} becomes {"event":"unit","blocks":14}. A
  // field standing first in its object would not match.
  static const std::regex varying(R"re(,"(time|run|id|port)":"[^"]*"|,"seconds":[0-9.]+)re");
  return std::regex_replace(json, varying, "");
}

std::string Field(const std::string& json, const std::string& key) {
  const std::regex field("\"" + key + R"re(":("((?:[^"\\]|\\.)*)"|[^,}]*))re");
  std::smatch found;
  if (!std::regex_search(json, found, field)) return "<none>";
  // Group 2 takes part only for a quoted value and leaves the quotes out: "reason":"stopped" gives
  // stopped. A bare value such as 130 comes from group 1, which runs up to the next comma or
  // brace. Escapes inside a string are left as they stand.
  return found[2].matched ? found[2].str() : found[1].str();
}

struct Recorder {
  std::vector<qbxflash::Event> events;
  // The observer holds a pointer to this recorder, so the recorder must stay in place until the
  // command is over. Nothing locks the vector; each command that runs at the same time needs a
  // recorder of its own.
  qbxflash::Observer Observer() {
    return [this](const qbxflash::Event& event) { events.push_back(event); };
  }
  // Progress events have an empty json and no counterpart among the command word's lines, so they
  // are left out before the two are compared.
  std::vector<std::string> Json() const {
    std::vector<std::string> lines;
    for (const qbxflash::Event& event : events) {
      if (event.kind != "progress") lines.push_back(event.json);
    }
    return lines;
  }
};

qbxflash::Image LoadDemo() {
  qbxflash::Image image = qbxflash::LoadImage(Demo());
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(image.loaded.ok) << image.loaded.reason;
  return image;
}

TEST(Library, WritesVerifiesAndReadsWhatTheCommandWordsRead) {
  Sim sim("unit");
  const qbxflash::Image image = LoadDemo();
  EXPECT_TRUE(image.sound);
  EXPECT_EQ(image.blocks, 14u);
  qbxflash::Unit unit;
  ASSERT_TRUE(qbxflash::Open(unit, sim.link).ok);
  const qbxflash::Result written = qbxflash::Write(unit, image);
  EXPECT_TRUE(written.ok) << written.reason;
  EXPECT_EQ(written.status, 0);
  EXPECT_EQ(written.blocks, 14u);
  EXPECT_EQ(written.programmed, 14u);
  qbxflash::CommandOptions skipping;
  // Relies on the write just before: the unit already holds all 14 blocks, so every one is skipped
  // and none programmed.
  skipping.skipSame = true;
  const qbxflash::Result again = qbxflash::Write(unit, image, skipping);
  EXPECT_TRUE(again.ok) << again.reason;
  EXPECT_EQ(again.skipped, 14u);
  EXPECT_EQ(again.programmed, 0u);
  const qbxflash::Result verified = qbxflash::Verify(unit, image);
  EXPECT_TRUE(verified.ok) << verified.reason;
  EXPECT_EQ(verified.different, 0u);
  std::vector<uint8_t> bytes;
  // 300 bytes from 0x10010 end at 0x1013B, so the range touches the 256-byte blocks at 0x10000 and
  // 0x10100: two blocks read for 300 bytes returned.
  const qbxflash::Result read = qbxflash::Read(unit, 0x10010, 300, &bytes);
  ASSERT_TRUE(read.ok) << read.reason;
  EXPECT_EQ(read.blocks, 2u);
  // The port has to be given up here, since the command word below opens the same link.
  ASSERT_TRUE(qbxflash::Close(unit).ok);

  const std::string out = Scratch() + "/read.bin";
  Lines(Env("QBXFLASH") + " read 0x10010 300 '" + out + "' --format bin --port '" + sim.link + "'");
  std::ifstream file(out, std::ios::binary);
  // istreambuf_iterator takes the bytes raw, without skipping white space, and the empty braces
  // are the end iterator. A file that was never written gives an empty vector, which the
  // comparison then reports.
  const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(bytes.size(), 300u);
  EXPECT_EQ(bytes, expected);
}

TEST(Library, TellsTheCommandWordsEventsInTheirOrder) {
  // Two fresh simulators, so that both writes start from the same state and neither finds blocks
  // the other has programmed.
  Sim ours("ours");
  Sim theirs("theirs");
  const qbxflash::Image image = LoadDemo();
  qbxflash::Unit unit;
  ASSERT_TRUE(qbxflash::Open(unit, ours.link).ok);
  Recorder recorder;
  qbxflash::CommandOptions options;
  options.observer = recorder.Observer();
  ASSERT_TRUE(qbxflash::Write(unit, image, options).ok);

  const std::vector<std::string> expected = CommandWordJson(Demo(), theirs.link);
  const std::vector<std::string> got = recorder.Json();
  // These must be ASSERTs: the loop indexes both lists by one counter, and front() and back() need
  // events to be there.
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(got.size(), 17u);  // start, unit, 14 blocks, result
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Steady(got[i]), Steady(expected[i])) << i;
  EXPECT_EQ(Field(got.front(), "port"), ours.link);
  for (const qbxflash::Event& event : recorder.events) {
    if (event.kind == "progress") {
      EXPECT_EQ(event.json, "");
    } else {
      EXPECT_EQ(Field(event.json, "event"), event.kind);
    }
  }
  EXPECT_EQ(recorder.events.back().kind, "result");
  EXPECT_EQ(recorder.events.back().result.programmed, 14u);
  // The displays' progress, between the lines: writing as the blocks go, done before the result.
  const qbxflash::Event& last = recorder.events[recorder.events.size() - 2];
  EXPECT_EQ(last.kind, "progress");
  EXPECT_EQ(last.phase, "done");
  EXPECT_EQ(last.blocksDone, 14u);
}

// Stops the command at the first block event it tells.
struct StopAtFirstBlock {
  qbxflash::Stop stop;
  std::mutex lock;
  std::condition_variable blockCame;
  bool came = false;
  // Declared last because members are initialised in order: the thread starts at once and uses the
  // stop, the mutex, the condition and the flag. The flag in the wait covers a block told before
  // the thread began waiting, as well as spurious wake-ups.
  std::thread stopper{[this] {
    std::unique_lock<std::mutex> hold(lock);
    blockCame.wait(hold, [this] { return came; });
    stop.Request();
  }};
  void Tell(const qbxflash::Event& event) {
    if (event.kind != "block") return;
    const std::lock_guard<std::mutex> hold(lock);
    came = true;
    blockCame.notify_one();
  }
  // Tells a made-up block event so that the thread wakes even when the command never reached a
  // block; otherwise join would wait forever. Without the join, destroying the running thread
  // would terminate the program.
  ~StopAtFirstBlock() {
    qbxflash::Event block;
    block.kind = "block";
    Tell(block);
    stopper.join();
  }
};

TEST(Library, StopFromAnotherThreadEndsTheCommandAndReleasesThePort) {
  // The low speed leaves time for the stop to land. At ten bits a byte, the 256 data bytes of one
  // block take about 0.27 s at 9600 baud, so 14 blocks need more than 3.7 s.
  Sim sim("slow", {"--baud", "9600"});
  const qbxflash::Image image = LoadDemo();
  qbxflash::Unit unit;
  ASSERT_TRUE(qbxflash::Open(unit, sim.link, {9600, 2.0, {}}).ok);
  StopAtFirstBlock stopping;
  Recorder recorder;
  qbxflash::CommandOptions options;
  options.stop = &stopping.stop;
  // Called for each event while Write runs; it records first, so the block that sets off the stop
  // is among the events kept.
  options.observer = [&](const qbxflash::Event& event) {
    recorder.events.push_back(event);
    stopping.Tell(event);
  };
  const qbxflash::Result result = qbxflash::Write(unit, image, options);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, qbxflash::status::kAbandoned);
  EXPECT_EQ(result.reason, "stopped");
  EXPECT_LT(result.programmed, 14u);
  // A stopped command still closes with its result event, whose status in the JSON is the number
  // 130.
  EXPECT_EQ(recorder.events.back().kind, "result");
  EXPECT_EQ(Field(recorder.events.back().json, "status"), "130");
  // A stop that stays requested ends the next command before it begins.
  EXPECT_EQ(qbxflash::Verify(unit, image, options).status, qbxflash::status::kAbandoned);
  ASSERT_TRUE(qbxflash::Close(unit).ok);

  qbxflash::Unit again;
  ASSERT_TRUE(qbxflash::Open(again, sim.link, {9600, 2.0, {}}).ok);
  // Only the port is in question here. The write was cut short, so the verify may well find
  // differences, and the test accepts any status but kPort.
  EXPECT_TRUE(qbxflash::Verify(again, image).status != qbxflash::status::kPort);
}

// A caller's observer that throws: the command ends at its next step and
// the exception comes out of the call, the unit ready for the next command.
TEST(Library, AnObserversExceptionEndsTheCommandAndReachesTheCaller) {
  Sim sim("throwing", {"--baud", "9600"});
  const qbxflash::Image image = LoadDemo();
  qbxflash::Unit unit;
  ASSERT_TRUE(qbxflash::Open(unit, sim.link, {9600, 2.0, {}}).ok);
  size_t blocks = 0;
  qbxflash::CommandOptions options;
  options.observer = [&blocks](const qbxflash::Event& event) {
    // Only the second block throws, so one block has already been told normally when the exception
    // starts.
    if (event.kind == "block" && ++blocks == 2) throw std::runtime_error("the station's log is full");
  };
  try {
    (void)qbxflash::Write(unit, image, options);
    // Reached only if Write swallowed the exception; without this line the test would pass in that
    // case.
    ADD_FAILURE() << "Write returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the station's log is full");
  }
  EXPECT_LT(blocks, 14u);
  const qbxflash::Result again = qbxflash::Write(unit, image);
  EXPECT_TRUE(again.ok) << again.reason;
  // The sum holds whether the blocks written before the exception are programmed again or skipped.
  EXPECT_EQ(again.programmed + again.skipped, 14u);
}

TEST(Library, TwoUnitsOnTwoThreadsAreIndependent) {
  Sim first("first", {"--baud", "38400"});
  Sim second("second", {"--baud", "38400"});
  const qbxflash::Image image = LoadDemo();
  // Each of these is written by one thread only and read after both joins, so they need no lock.
  qbxflash::Result stopped, done, verified;
  Recorder firstEvents, secondEvents;
  std::thread one([&] {
    qbxflash::Unit unit;
    // Returning early leaves this thread's recorder empty, which the check after the joins
    // reports.
    if (!qbxflash::Open(unit, first.link, {38400, 2.0, {}}).ok) return;
    StopAtFirstBlock stopping;
    qbxflash::CommandOptions options;
    options.stop = &stopping.stop;
    options.observer = [&](const qbxflash::Event& event) {
      firstEvents.events.push_back(event);
      stopping.Tell(event);
    };
    stopped = qbxflash::Write(unit, image, options);
  });
  std::thread two([&] {
    qbxflash::Unit unit;
    if (!qbxflash::Open(unit, second.link, {38400, 2.0, {}}).ok) return;
    qbxflash::CommandOptions options;
    options.observer = secondEvents.Observer();
    done = qbxflash::Write(unit, image, options);
    verified = qbxflash::Verify(unit, image);
  });
  one.join();
  two.join();
  EXPECT_EQ(stopped.status, qbxflash::status::kAbandoned);
  EXPECT_TRUE(done.ok) << done.reason;
  EXPECT_EQ(done.programmed, 14u);
  EXPECT_TRUE(verified.ok) << verified.reason;
  for (const Recorder* recorder : {&firstEvents, &secondEvents}) {
    ASSERT_FALSE(recorder->events.empty());
    // The first event's id is the run's name followed by -1, so each unit counts its own events
    // from one, whatever the other is doing.
    EXPECT_EQ(Field(recorder->events.front().json, "id"), Field(recorder->events.front().json, "run") + "-1");
  }
  EXPECT_EQ(Field(firstEvents.events.front().json, "port"), first.link);
  EXPECT_EQ(Field(secondEvents.events.front().json, "port"), second.link);
  EXPECT_NE(Field(firstEvents.events.front().json, "run"), Field(secondEvents.events.front().json, "run"));
}

// Escapes quotes and backslashes only: say "hi" becomes say \"hi\". That brings a plain reason
// into the form Field returns, which keeps the escapes.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Each error as a result: the status and the reason the command word's
// result event gives for the same file and port.
TEST(Library, ErrorsAreResultsAsTheCommandWordsReportThem) {
  Sim silent("silent", {"--reset-reply", ""});
  Sim sound("sound");
  const std::string unsound = Scratch() + "/unsound.s19";
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before a case loads it.
  std::ofstream(unsound) << "S1130000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEC\r\nS1 not a record\r\n";
  struct Case {
    const char* name;
    std::string file;
    std::string port;
    int status;
    std::string com3 = "";  // --com 3=DEVICE
  };
  // The COM3 case shows that the mapping is followed: a port that could not be found would give
  // kPort, while kNoAnswer means the silent unit's link was opened.
  const std::vector<Case> cases{
      {"no such port", Demo(), Scratch() + "/no-such-port", qbxflash::status::kPort},
      {"a COM port mapped to no such device", Demo(), "com3", qbxflash::status::kPort,
       Scratch() + "/no-such-port"},
      {"a unit that does not answer", Demo(), silent.link, qbxflash::status::kNoAnswer},
      {"a unit behind a COM port that does not answer", Demo(), "COM3", qbxflash::status::kNoAnswer,
       silent.link},
      {"a file that is not sound", unsound, sound.link, qbxflash::status::kUsage},
      {"no such file", Scratch() + "/no-such.s19", sound.link, qbxflash::status::kUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The unit released before the command word takes its port.
    const qbxflash::Result result = [&c] {
      const qbxflash::Image image = qbxflash::LoadImage(c.file);
      // The first step that fails supplies the result: the load, then the open, then the write.
      if (!image.loaded.ok) return image.loaded;
      qbxflash::Unit unit;
      // The same half second the command word gets through --timeout below, so that both give up
      // on a silent unit alike.
      qbxflash::PortSettings settings{19200, 0.5, {}};
      if (!c.com3.empty()) settings.comMap.emplace_back(3, c.com3);
      const qbxflash::Result opened = qbxflash::Open(unit, c.port, settings);
      return opened.ok ? qbxflash::Write(unit, image) : opened;
    }();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, c.status);
    const std::string com = c.com3.empty() ? "" : " --com '3=" + c.com3 + "'";
    const std::vector<std::string> lines = CommandWordJson(c.file, c.port, "--timeout 0.5" + com);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Field(lines.back(), "status"), std::to_string(c.status));
    EXPECT_EQ(JsonEscaped(result.reason), Field(lines.back(), "reason"));
  }
  const qbxflash::Image image = qbxflash::LoadImage(unsound);
  EXPECT_FALSE(image.sound);
  EXPECT_FALSE(image.findings.empty());
  qbxflash::Unit unit;
  ASSERT_TRUE(qbxflash::Open(unit, sound.link).ok);
  // The unit opened without trouble, so this refusal comes from the image alone.
  EXPECT_EQ(qbxflash::Write(unit, image).status, qbxflash::status::kUsage);
}

}  // namespace
