// The temporary file a fatal signal removes, claimed by threads that
// replace files at once: each one that holds it holds its own path whole.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/signal_safe_state.h"
#include "tests/unit/temp_folder.h"

namespace qbxflash {

namespace {

class HeldTemporaryTest : public TempFolderTest {};

// Makes path, holds it if no other thread does, and has it removed as a
// fatal signal would: the file removed must be this one.
void HoldAndRemove(const std::string& path, std::atomic<int>* held, std::atomic<int>* wrong) {
  for (int i = 0; i < 2000; ++i) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    if (!HoldTemporaryFile(path.c_str())) continue;
    held->fetch_add(1);
    RemoveHeldTemporaryFile();
    if (access(path.c_str(), F_OK) == 0) wrong->fetch_add(1);
    ReleaseTemporaryFile();
  }
}

TEST_F(HeldTemporaryTest, ThreadsReplacingAtOnceClaimItInTurn) {
  std::atomic<int> held{0};
  std::atomic<int> wrong{0};
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(HoldAndRemove, Path("temporary-" + std::to_string(t)), &held, &wrong);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(held.load(), 0);
  EXPECT_EQ(0, wrong.load());
  // Released: the next one holds it.
  EXPECT_TRUE(HoldTemporaryFile(Path("last").c_str()));
  ReleaseTemporaryFile();
}

}  // namespace

}  // namespace qbxflash
