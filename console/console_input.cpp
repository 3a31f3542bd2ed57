#include "console/console_input.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "console/console_feed.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_decoder.h"
#include "console/key_traps.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

int inputFd = -1;
bool inputIsTerminal = false;
bool inputEnded = false;
KeyDecoder decoder;
std::deque<Key> waitingKeys;

// A typed answer longer than any the program asks for is cut here, and the
// keys struck ahead are held only up to a bound: what lies beyond it stays
// with the terminal (or the script's pipe) until keys are taken, so a paste
// of any size costs no more memory. While the queue is full the console is
// not read, and the waits do not wake for it.
constexpr size_t kMaxLineLength = 4096;
constexpr size_t kMaxWaitingKeys = 8192;
constexpr size_t kReadSize = 256;
// One byte read gives at most two keys (a lone Escape and the key after it).
constexpr size_t kKeysPerByte = 2;
bool QueueHasRoom() { return waitingKeys.size() + kKeysPerByte * kReadSize <= kMaxWaitingKeys; }

// How often a busy program looks at the console: well inside the 5 ms in
// which F1 is to take effect, and rare next to the steps between. Even
// the clock is read only every few step boundaries: a step between two
// (a byte queued, a line held) takes well under a microsecond.
constexpr int64_t kLookIntervalNanos = 1000000;
constexpr int kStepsPerClockRead = 32;
int64_t lastLookNanos = INT64_MIN / 2;
int stepsUntilClockRead = 0;

// The coarse clock costs a few nanoseconds a read; it is used where it is
// fine enough for the interval, the full clock (also without a system
// call) elsewhere.
clockid_t LookClock() {
  timespec resolution{};
  const bool coarseFits = clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0 && resolution.tv_sec == 0 &&
                          resolution.tv_nsec <= kLookIntervalNanos / 2;
  return coarseFits ? CLOCK_MONOTONIC_COARSE : CLOCK_MONOTONIC;
}

int64_t LookClockNanos() {
  static const clockid_t clock = LookClock();
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void QueueKeys(const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    if (!OfferKeyToTraps(key)) waitingKeys.push_back(key);
  }
}

void EndOfInput() {
  inputEnded = true;
  std::vector<Key> keys;
  ExpirePendingKey(decoder, keys);
  QueueKeys(keys);
  // A terminal that hangs up is gone at once; a script's keys are used up first.
  if (!inputIsTerminal) return;
  NoteTerminalHangUp();
  RequestAbort();
}

bool InputReadable() {
  pollfd in{inputFd, POLLIN, 0};
  return poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// When a key is wanted and the operator's input has ended, nothing can ever
// come: that is the operator's way of ending the program.
void AbortIfInputExhausted() {
  if (inputEnded && waitingKeys.empty()) {
    RequestAbort();
    ServiceTraps();
  }
}

Key TakeWaitingKey() {
  if (waitingKeys.empty()) return Key{};
  const Key key = waitingKeys.front();
  waitingKeys.pop_front();
  return key;
}

bool IsEnter(const Key& key) { return key.kind == KeyKind::Char && (key.code == '\r' || key.code == '\n'); }
bool IsBackspace(const Key& key) {
  return key.kind == KeyKind::Char && (key.code == 0x7F || key.code == 0x08);
}
bool IsTypable(const Key& key) { return key.kind == KeyKind::Char && key.code >= 0x20 && key.code != 0x7F; }

// Said once a line, when its first key beyond the bound is dropped.
void NoteLineCut(bool* noted) {
  if (*noted) return;
  *noted = true;
  FlushConsoleOutput();
  Diagnose("the answer is longer than " + std::to_string(kMaxLineLength) +
           " characters: the rest of it is dropped");
}

void EditLine(std::string& line, const Key& key, bool* cutNoted) {
  if (IsBackspace(key)) {
    if (!line.empty()) {
      line.pop_back();
      Print("\b \b");
    }
  } else if (IsTypable(key) && line.size() >= kMaxLineLength) {
    NoteLineCut(cutNoted);
  } else if (IsTypable(key)) {
    line.push_back(static_cast<char>(key.code));
    Print(std::string(1, static_cast<char>(key.code)));
  }
}

}  // namespace

void StartConsoleInput(int fd) {
  // A wait may still hold the old descriptor, or a closed one of the same
  // number as the new.
  ForgetDescriptor(ProgramWaits(), inputFd);
  ForgetDescriptor(ProgramWaits(), fd);
  inputFd = fd;
  inputIsTerminal = isatty(fd) != 0;
  inputEnded = false;
  decoder = KeyDecoder{};
  waitingKeys.clear();
}

int ConsoleInputFd() { return inputEnded || !QueueHasRoom() ? -1 : inputFd; }

void TakeConsoleInput() {
  if (inputFd < 0 || inputEnded) return;
  unsigned char buffer[kReadSize];
  while (QueueHasRoom() && InputReadable()) {
    const ssize_t got = read(inputFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      EndOfInput();
      return;
    }
    std::vector<Key> keys;
    for (ssize_t i = 0; i < got; ++i) FeedKeyByte(decoder, buffer[i], keys);
    QueueKeys(keys);
  }
}

void LookAtConsoleIfDue() {
  if (--stepsUntilClockRead > 0) return;
  stepsUntilClockRead = kStepsPerClockRead;
  const int64_t now = LookClockNanos();
  if (now - lastLookNanos < kLookIntervalNanos) return;
  lastLookNanos = now;
  FlushConsoleOutput();
  TakeConsoleInput();
}

void NoteConsoleLooked() { lastLookNanos = LookClockNanos(); }

bool ConsoleKeyPending() { return HasPendingKey(decoder); }

void ExpireConsoleKey() {
  std::vector<Key> keys;
  ExpirePendingKey(decoder, keys);
  QueueKeys(keys);
}

// A key struck since the last look shows within about a millisecond, and
// at once where the program waits.
Key PollKey() {
  LookAtConsoleIfDue();
  AbortIfInputExhausted();
  return TakeWaitingKey();
}

Key WaitKey() {
  FlushConsoleOutput();  // the prompt is on the screen before its key is taken
  for (;;) {
    ServiceTraps();
    // The poll is the last read of the console before the wait, so a key
    // that came meanwhile is never left waiting in the queue while the
    // program sleeps.
    const Key key = PollKey();
    if (key.kind != KeyKind::None) return key;
    if (!TrapPending()) WaitForActivity(-1);
  }
}

std::string ReadLine(bool moveToNextLine) {
  FlushConsoleOutput();
  std::string line;
  bool cutNoted = false;
  for (;;) {
    TakeConsoleInput();
    if (inputEnded && waitingKeys.empty()) RequestAbort();
    if (AbortRequested()) {
      Print("\n");  // the ending's lines start below the abandoned answer
      ServiceTraps();
    }
    const Key key = TakeWaitingKey();
    if (key.kind == KeyKind::None) {
      WaitForActivity(-1);
    } else if (IsEnter(key)) {
      break;
    } else {
      EditLine(line, key, &cutNoted);
    }
  }
  if (moveToNextLine) Print("\n");
  ServiceTraps();  // traps struck while typing take effect now
  return line;
}

}  // namespace qbxflash
