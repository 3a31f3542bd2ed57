#include "console/console_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "console/console_feed.h"
#include "console/key_decoder.h"
#include "console/console_output.h"
#include "console/event_wait.h"
#include "console/key_traps.h"

namespace {

int inputFd = -1;
bool inputIsTerminal = false;
bool inputEnded = false;
KeyDecoder decoder;
std::deque<Key> waitingKeys;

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
  if (inputIsTerminal) RequestAbort();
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
bool IsBackspace(const Key& key) { return key.kind == KeyKind::Char && (key.code == 0x7F || key.code == 0x08); }
bool IsTypable(const Key& key) { return key.kind == KeyKind::Char && key.code >= 0x20 && key.code != 0x7F; }

void EditLine(std::string& line, const Key& key) {
  if (IsBackspace(key)) {
    if (!line.empty()) {
      line.pop_back();
      Print("\b \b");
    }
  } else if (IsTypable(key)) {
    line.push_back(static_cast<char>(key.code));
    Print(std::string(1, static_cast<char>(key.code)));
  }
}

}  // namespace

void StartConsoleInput(int fd) {
  inputFd = fd;
  inputIsTerminal = isatty(fd) != 0;
  inputEnded = false;
  decoder = KeyDecoder{};
  waitingKeys.clear();
}

int ConsoleInputFd() { return inputEnded ? -1 : inputFd; }

void TakeConsoleInput() {
  if (inputFd < 0 || inputEnded) return;
  unsigned char buffer[256];
  while (InputReadable()) {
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

bool ConsoleKeyPending() { return HasPendingKey(decoder); }

void ExpireConsoleKey() {
  std::vector<Key> keys;
  ExpirePendingKey(decoder, keys);
  QueueKeys(keys);
}

Key PollKey() {
  TakeConsoleInput();
  AbortIfInputExhausted();
  return TakeWaitingKey();
}

Key WaitKey() {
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
  std::string line;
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
      EditLine(line, key);
    }
  }
  if (moveToNextLine) Print("\n");
  ServiceTraps();  // traps struck while typing take effect now
  return line;
}
