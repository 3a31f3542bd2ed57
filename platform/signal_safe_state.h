#pragma once
// Everything a signal handler or the process's exit path has to reach, in
// one place. A handler is handed no argument, and an atexit function none
// either, so what they give back (the operator's terminal, every open serial
// port, the console text still held) must be found without one: this is the
// program's only global state for that reason, and nothing else belongs
// here. All of it is plain storage, fixed in size and never allocated, so a
// handler can read it at any moment; a field a handler reads while the
// program writes it is volatile (or a lock-free atomic), and is written last.
#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cstddef>

namespace qbxflash {

// The operator's terminal as raw_terminal.cpp found it, to be given back.
struct RawTerminalRecord {
  int fd = -1;
  termios saved{};
  termios raw{};  // taken again when the program continues after a stop
  volatile bool isRaw = false;
  volatile bool suspended = false;  // given back for a stop (SIGTSTP), to be raw again
  // The console's held output, written out before the terminal is given back.
  void (*flushBeforeRestore)() = nullptr;
  volatile int restoreError = 0;
};

// The signal pipe, the ending signal that came, and the actions in place
// before the program's own, for signals.cpp.
struct SignalRecord {
  int pipeFds[2] = {-1, -1};
  volatile sig_atomic_t endingSignal = 0;
  volatile sig_atomic_t endingSignals = 0;  // how many have arrived
  // Room for a handler after the stack overflowed, a sanitizer's too.
  alignas(16) char alternateStack[64 * 1024];
  // Handed back before a fatal signal is delivered again: the default, or a
  // sanitizer's handler in a test build.
  struct sigaction previousActions[NSIG];
};

// The most descriptors the process holds (platform/descriptor_limit.h
// raises its limit up to this): a port's slot is its descriptor's number,
// so every port the process can open has one. The table is plain zeroed
// storage; only the pages of slots used are ever touched.
constexpr int kMostDescriptors = 65536;

// One open serial device whose settings go back at a fatal signal. The fd
// is published only once saved is in place, and withdrawn before the
// device is closed, so a handler never restores a number that is reused.
// No member has a default of its own: the table is all zeros, storage the
// program never writes until a slot is used (see ReleasedPortsInUse).
struct ReleasedPortSlot {
  volatile sig_atomic_t fd;  // -1: a free slot
  termios saved;
  volatile sig_atomic_t lowLatencyAsked;  // the driver's low-latency flag is to be cleared too
};

// Console text not yet written. text grows first and size after, so a
// handler that writes it out never sees half-copied bytes.
constexpr size_t kHeldOutputCapacity = 8192;
struct HeldOutputRecord {
  char text[kHeldOutputCapacity];
  volatile size_t size = 0;
};

// The one temporary file being written whose name a fatal signal removes,
// so that only SIGKILL can leave it behind. path is complete before held is
// set, and held is cleared before path changes. Threads replacing files at
// once claim it in turn (kHeldClaimed while the path is copied): a lock-free
// atomic is as safe in a signal handler as a sig_atomic_t.
constexpr size_t kHeldTemporaryPathCapacity = 4096;
constexpr int kHeldClaimed = 2;
struct HeldTemporaryFileRecord {
  char path[kHeldTemporaryPathCapacity];
  std::atomic<int> held{0};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads held");

RawTerminalRecord& RawTerminalState();
SignalRecord& SignalState();
// kMostDescriptors slots, of which the first ReleasedPortsInUse() may
// hold a port.
ReleasedPortSlot* ReleasedPortSlots();
int ReleasedPortsInUse();
HeldOutputRecord& HeldOutputState();

// The slot now holding fd and saved (fd's own), or -1 for a descriptor
// beyond the table.
int RegisterReleasedPort(int fd, const termios& saved);
// Frees slot (-1 is ignored); the device is no longer given back from then on.
void UnregisterReleasedPort(int slot);

// False when a temporary file is held already or path does not fit.
bool HoldTemporaryFile(const char* path);
void ReleaseTemporaryFile();
// Async-signal-safe: removes the held temporary file, if any.
void RemoveHeldTemporaryFile();

}  // namespace qbxflash
