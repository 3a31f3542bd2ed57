// The operator's input in bounded memory: a typed answer is cut at 4096
// characters, and keys struck ahead are held only up to a bound, the rest
// left with the terminal (here a pipe) until keys are taken, none lost.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "console/console_feed.h"
#include "console/console_input.h"
#include "console/console_output.h"

namespace qbxflash {

namespace {

std::string echoed;
void Capture(std::string_view text) { echoed.append(text); }

struct ConsoleInputTest : testing::Test {
  int fds[2] = {-1, -1};
  void SetUp() override {
    ASSERT_EQ(pipe(fds), 0);
    echoed.clear();
    UseConsoleWriter(Capture);
  }
  void TearDown() override {
    UseConsoleWriter(nullptr);
    StartConsoleInput(-1);
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(fds[1]);
    fds[1] = -1;
    StartConsoleInput(fds[0]);
  }
  int Unread() const {
    int left = -1;
    ioctl(fds[0], FIONREAD, &left);
    return left;
  }
};

TEST_F(ConsoleInputTest, KeysStruckAheadStayWithTheTerminalBeyondTheBound) {
  ASSERT_NO_FATAL_FAILURE(Type(std::string(60000, 'x')));
  TakeConsoleInput();
  EXPECT_GT(Unread(), 60000 - 8192 - 1) << "taken in without a bound";
  EXPECT_EQ(ConsoleInputFd(), -1) << "a wait would wake for input it does not take";
  int taken = 0;
  while (taken < 60000) {
    const Key key = PollKey();
    if (key.kind == KeyKind::None) {
      ASSERT_GT(Unread(), 0) << "keys lost after " << taken;
      TakeConsoleInput();
      continue;
    }
    ASSERT_EQ(key.code, 'x');
    ++taken;
  }
  EXPECT_EQ(Unread(), 0);
}

TEST_F(ConsoleInputTest, AnAnswerIsCutAt4096AndTheNextOneIsWhole) {
  ASSERT_NO_FATAL_FAILURE(Type(std::string(4096, 'a') + std::string(30000, 'b') + "\rnext\r"));
  const std::string first = ReadLine(true);
  EXPECT_EQ(first, std::string(4096, 'a'));
  EXPECT_EQ(echoed, std::string(4096, 'a') + "\n");
  EXPECT_EQ(ReadLine(true), "next");
}

}  // namespace

}  // namespace qbxflash
