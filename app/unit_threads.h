#pragma once
// What the threads that serve units (a command word's, a station's slots')
// share with the main thread: they are born with the ending signals
// blocked, which are the main thread's, and each tells the main thread's
// waits when it has ended, so the main thread joins it and closes its port.
#include <functional>
#include <string>
#include <thread>

namespace qbxflash {

// A unit's thread running work; false with *why when the system gives none.
bool StartUnitThread(std::thread& thread, std::function<void()> work, std::string* why);

// Wakes the main thread's waits when a unit's thread has ended.
struct ThreadEnds {
  int fd = -1;  // an eventfd
  void* owner = nullptr;
  void (*reap)(void* owner) = nullptr;  // joins the threads that have ended
};

// Watched by the main thread's waits from now on; false (errno set) when
// no descriptor can be had.
bool WatchThreadEnds(ThreadEnds& ends, void* owner, void (*reap)(void* owner));
// From the thread that ends, as its last step.
void TellThreadEnded(const ThreadEnds& ends);
// No longer watched, and closed.
void StopWatchingThreadEnds(ThreadEnds& ends);

}  // namespace qbxflash
