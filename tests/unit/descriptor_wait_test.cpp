// The registered wait answers as poll() would, also as the set changes
// from one wait to the next and as descriptors are closed and reused.
#include "platform/descriptor_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace qbxflash {

namespace {

// One registration for the whole file, as one thread keeps its own.
DescriptorWait registration;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Put() const { ASSERT_EQ(::write(write, "x", 1), 1); }
  // As every owner of a waited descriptor does before closing it.
  void CloseRead() {
    ForgetWaitedDescriptor(registration, read);
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

struct Answer {
  int ready;
  std::vector<short> revents;
  bool operator==(const Answer& other) const { return ready == other.ready && revents == other.revents; }
};

Answer Ask(const std::function<int(pollfd*, nfds_t)>& wait, std::vector<pollfd> set) {
  for (pollfd& entry : set) entry.revents = -1;  // every one is filled in
  const int ready = wait(set.data(), set.size());
  Answer answer{ready, {}};
  for (const pollfd& entry : set) answer.revents.push_back(entry.revents);
  return answer;
}

// The registered wait's answer, checked against poll()'s on the same set.
Answer AskBoth(const std::vector<pollfd>& set) {
  const Answer polled = Ask([](pollfd* fds, nfds_t count) { return poll(fds, count, 0); }, set);
  Answer waited = Ask([](pollfd* fds,
                         nfds_t count) { return WaitOnDescriptors(registration, fds, count, 0); },
                      set);
  EXPECT_EQ(waited, polled);
  return waited;
}

TEST(DescriptorWaitTest, AnswersAsPollAsTheSetChanges) {
  Pipe keys, port, signals;
  const std::vector<pollfd> all{{keys.read, POLLIN, 0}, {port.read, POLLIN, 0}, {signals.read, POLLIN, 0}};
  EXPECT_EQ(AskBoth(all).ready, 0);
  port.Put();
  EXPECT_EQ(AskBoth(all).revents, (std::vector<short>{0, POLLIN, 0}));
  // The port watched for nothing: its bytes no longer end the wait.
  const std::vector<pollfd> portMuted{{keys.read, POLLIN, 0}, {port.read, 0, 0}, {signals.read, POLLIN, 0}};
  EXPECT_EQ(AskBoth(portMuted).ready, 0);
  // Left out of the set, it does not end the wait either.
  EXPECT_EQ(AskBoth({{keys.read, POLLIN, 0}, {signals.read, POLLIN, 0}}).ready, 0);
  EXPECT_EQ(AskBoth(all).ready, 1);
  keys.Put();
  signals.Put();
  EXPECT_EQ(AskBoth(all).ready, 3);
  // A negative descriptor is passed over, as poll() does.
  EXPECT_EQ(AskBoth({{-1, POLLIN, 0}, {keys.read, POLLIN, 0}}).revents, (std::vector<short>{0, POLLIN}));
}

// A rack of 64 ports with the console and the signal pipe, and the set
// shrinking and growing again from one wait to the next.
TEST(DescriptorWaitTest, AnswersAsPollForARackOfPorts) {
  constexpr size_t kRack = 66;
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<pollfd> all;
  for (size_t i = 0; i < kRack; ++i) {
    pipes.push_back(std::make_unique<Pipe>());
    all.push_back({pipes.back()->read, POLLIN, 0});
  }
  EXPECT_EQ(AskBoth(all).ready, 0);
  for (size_t i : {size_t{0}, size_t{31}, kRack - 1}) pipes[i]->Put();
  EXPECT_EQ(AskBoth(all).ready, 3);
  const std::vector<pollfd> everyOther = [&] {
    std::vector<pollfd> set;
    for (size_t i = 1; i < kRack; i += 2) set.push_back(all[i]);
    return set;
  }();
  EXPECT_EQ(AskBoth(everyOther).ready, 2);
  EXPECT_EQ(AskBoth({all[0], all[kRack - 1]}).ready, 2);
  EXPECT_EQ(AskBoth(all).ready, 3);
  for (auto& pipe : pipes) pipe->CloseRead();
}

TEST(DescriptorWaitTest, HangupEndsTheWaitEvenWhenNothingIsAsked) {
  Pipe port;
  EXPECT_EQ(AskBoth({{port.read, POLLIN, 0}}).ready, 0);
  port.CloseWrite();
  EXPECT_EQ(AskBoth({{port.read, 0, 0}}).revents, (std::vector<short>{POLLHUP}));
}

TEST(DescriptorWaitTest, AForgottenNumberReusedByAnotherFileIsWatchedAnew) {
  auto first = std::make_unique<Pipe>();
  const int number = first->read;
  EXPECT_EQ(AskBoth({{number, POLLIN, 0}}).ready, 0);
  first.reset();
  Pipe second;
  ASSERT_EQ(second.read, number);  // the lowest free number comes back
  second.Put();
  EXPECT_EQ(AskBoth({{number, POLLIN, 0}}).ready, 1);
}

TEST(DescriptorWaitTest, FilesEpollCannotWatchAreWaitedOnWithPoll) {
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  char name[] = "/tmp/qbx_wait_XXXXXX";
  const int regular = mkstemp(name);
  ASSERT_GE(devNull, 0);
  ASSERT_GE(regular, 0);
  unlink(name);
  Pipe keys;
  EXPECT_EQ(AskBoth({{devNull, POLLIN, 0}, {keys.read, POLLIN, 0}}).ready, 1);
  EXPECT_EQ(AskBoth({{regular, POLLIN, 0}}).ready, 1);
  // The same descriptor twice, with two masks.
  keys.Put();
  EXPECT_EQ(AskBoth({{keys.read, POLLIN, 0}, {keys.read, POLLOUT, 0}}).ready, 1);
  ForgetWaitedDescriptor(registration, devNull);
  ForgetWaitedDescriptor(registration, regular);
  close(devNull);
  close(regular);
}

// Each waiting thread's registration is its own: what one watches never
// ends the other's wait, and a short timeout in microseconds is kept.
TEST(DescriptorWaitTest, TwoRegistrationsWatchApart) {
  DescriptorWait mine, theirs;
  Pipe myPort, theirPort;
  pollfd mySet[] = {{myPort.read, POLLIN, 0}};
  pollfd theirSet[] = {{theirPort.read, POLLIN, 0}};
  EXPECT_EQ(WaitOnDescriptors(mine, mySet, 1, 0), 0);
  EXPECT_EQ(WaitOnDescriptors(theirs, theirSet, 1, 0), 0);
  myPort.Put();
  EXPECT_EQ(WaitOnDescriptors(theirs, theirSet, 1, 200), 0);
  EXPECT_EQ(WaitOnDescriptors(mine, mySet, 1, 200), 1);
  EXPECT_EQ(mySet[0].revents, POLLIN);
  ForgetWaitedDescriptor(mine, myPort.read);
  ForgetWaitedDescriptor(theirs, theirPort.read);
}

}  // namespace

}  // namespace qbxflash
