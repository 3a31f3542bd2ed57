// What the console writes through, for each kind of standard output: a
// terminal or a pipe through a non-blocking description of its own (the
// one standard output has keeps its flags), anything else as it is.
#include "platform/output_descriptor.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace qbxflash {

namespace {

struct Kind {
  const char* name;
  std::function<int()> open;  // a descriptor of this kind; its peer, if any, stays open
  bool ownDescription;
  bool writeMaySleep;
};

int peer = -1;  // the other end of a pipe, socket or pseudo-terminal

int PtySlave() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  peer = master;
  return slave;
}

int PipeEnd() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  peer = fds[0];
  return fds[1];
}

int RegularFile() {
  char name[] = "/tmp/qbx_output_XXXXXX";
  const int fd = mkstemp(name);
  unlink(name);
  return fd;
}

int SocketEnd() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  peer = fds[1];
  return fds[0];
}

const Kind kKinds[] = {
    {"terminal", PtySlave, true, false},
    {"pipe", PipeEnd, true, false},
    {"regular file", RegularFile, false, false},
    {"/dev/null", [] { return open("/dev/null", O_WRONLY); }, false, true},
    {"socket", SocketEnd, false, true},
};

class OutputDescriptorTest : public testing::TestWithParam<Kind> {};

TEST_P(OutputDescriptorTest, MatchesTheKindOfStandardOutput) {
  const Kind& kind = GetParam();
  peer = -1;
  const int target = kind.open();
  ASSERT_GE(target, 0);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(STDOUT_FILENO, dup2(target, STDOUT_FILENO));
  const OutputDescriptor output = OpenOutputDescriptor();
  const int standardFlags = fcntl(STDOUT_FILENO, F_GETFL);
  const int ownFlags = fcntl(output.fd, F_GETFL);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  EXPECT_EQ(kind.writeMaySleep, output.writeMaySleep);
  EXPECT_EQ(kind.ownDescription, output.fd != STDOUT_FILENO);
  EXPECT_EQ(0, standardFlags & O_NONBLOCK) << "standard output's own description was changed";
  if (kind.ownDescription) {
    EXPECT_NE(0, ownFlags & O_NONBLOCK);
    EXPECT_EQ(FD_CLOEXEC, fcntl(output.fd, F_GETFD) & FD_CLOEXEC);
    // The same file: what is written through it reaches the peer.
    ASSERT_EQ(2, write(output.fd, "ok", 2));
    char got[2] = {};
    EXPECT_EQ(2, read(peer, got, 2));
    EXPECT_EQ(0, std::memcmp(got, "ok", 2));
    close(output.fd);
  }
  close(target);
  if (peer >= 0) close(peer);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputDescriptorTest, testing::ValuesIn(kKinds), [](const auto& test) {
  std::string name;
  for (const char c : std::string(test.param.name))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

}  // namespace

}  // namespace qbxflash
