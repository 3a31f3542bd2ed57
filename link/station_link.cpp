#include "link/station_link.h"

#include <signal.h>

#include <algorithm>
#include <chrono>

#include "console/key_traps.h"
#include "link/serial_link.h"
#include "link/serial_wait_source.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

// A unit that holds CTS off on a real port keeps its bytes in the kernel's
// output queue, which has no event for room: it is looked at this often.
constexpr int kRoomLookMs = 10;

StationLink& Of(void* context) { return *static_cast<StationLink*>(context); }

Clock::time_point After(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
}

// Rounded up, so a wait never ends just short of its deadline and leaves a
// look at zero milliseconds to follow it.
int MillisecondsLeftRoundedUp(Clock::time_point deadline) {
  const Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// A step boundary on both sides of the wait: an ending that arrives while
// it sleeps ends the command as it wakes, not at some later step.
void WaitAtStep(StationLink& link, int timeoutMs) {
  AtStep(*link.waits);
  AwaitActivity(*link.waits, timeoutMs);
  AtStep(*link.waits);
}

// The pause RestOfReplyPauseUs asks for, between step boundaries as
// WaitAtStep waits: keys, signals and a stop still end it at once.
void PauseForRestOfReply(StationLink& link, long pauseUs, int timeoutMs) {
  AtStep(*link.waits);
  PauseForUnitInput(*link.waits, std::min(pauseUs, timeoutMs * 1000L));
  AtStep(*link.waits);
}

// Ticks pass in the link's own waits, so a pause between handshake steps
// ends on Ctrl-C, F1 or a stop as any other wait of the link does.
void WaitForTick(void* context, int timeoutMs) { WaitAtStep(Of(context), timeoutMs); }

void Tell(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
}

// The byte is queued, waiting for room while the unit holds the line off.
uint16_t QueueByte(StationLink& link, uint8_t value) {
  const Clock::time_point deadline = After(link.timeoutMs);
  for (;;) {
    const uint16_t status = SerialPutChar(link.port, value);
    if (status != kStatusTransmitFull) return status;
    const int left = MillisecondsLeftRoundedUp(deadline);
    if (left == 0) return kLinkTimedOut;
    WaitAtStep(link, std::min(left, kRoomLookMs));
  }
}

uint16_t SendBoundedBytes(void* context, const uint8_t* values, int count) {
  StationLink& link = Of(context);
  for (int i = 0; i < count; ++i) {
    AtStep(*link.waits);
    const uint16_t status = QueueByte(link, values[i]);
    if (status != kStatusOk) return status;
  }
  return kStatusOk;
}

// The limit is on each silence, not on the whole reply: a long read-back
// that keeps coming is never cut short. What the ring holds is taken at
// once; only a dry ring waits: for the first byte until it comes, for the
// rest of a reply that has begun as long as the line takes to bring it.
uint16_t ReceiveWithinTimeout(void* context, uint8_t* out, int count) {
  StationLink& link = Of(context);
  Clock::time_point deadline = After(link.timeoutMs);
  int received = 0;
  bool paused = false;
  while (received < count) {
    uint16_t status = kStatusOk;
    const int got = SerialGetChars(link.port, out + received, count - received, &status);
    received += got;
    if (received == count) break;
    if (status != kStatusNothingReceived) return status;
    if (got > 0) deadline = After(link.timeoutMs);
    const int left = MillisecondsLeftRoundedUp(deadline);
    if (left == 0) return kLinkTimedOut;
    const long pauseUs = RestOfReplyPauseUs(link.port, got, count - received, paused);
    if (pauseUs > 0) {
      PauseForRestOfReply(link, pauseUs, left);
    } else {
      WaitAtStep(link, left);
    }
  }
  return kStatusOk;
}

uint16_t SendOneBoundedByte(void* context, uint8_t value) { return SendBoundedBytes(context, &value, 1); }

PolledByte TakeByteIfThere(void* context) {
  uint8_t value = 0;
  const uint16_t status = SerialGetChar(Of(context).port, &value);
  return PolledByte{status, status == kStatusOk ? value : uint8_t{0}};
}

uint16_t FlushBoth(void* context) { return SerialFlush(Of(context).port, kFlushBoth); }

void DelayTicks(void* context, int ticks) { TickDelayWith(ticks, WaitForTick, context); }

void EndAtStop(void* context) {
  if (WaitStopRequested(*static_cast<WaitStop*>(context))) throw RunAbandoned{};
}

void StopWhenWaitsFail(void* context) { RequestWaitStop(*static_cast<WaitStop*>(context)); }

// Everything the receive ring holds, dropped; the kit's status of the take
// (kStatusOk: the ring was full, more may be waiting).
uint16_t DropReceived(SerialPort& port, bool* anyCame) {
  uint8_t dropped[kSerialBufferSize];
  uint16_t status = kStatusOk;
  *anyCame = SerialGetChars(port, dropped, kSerialBufferSize, &status) > 0;
  return status;
}

}  // namespace

uint16_t OpenStationPort(StationLink& link, const std::string& devicePath, long bitRate,
                         std::string* reason) {
  const SerialConfig config = UnitPortConfig(devicePath, bitRate);
  const uint16_t status = SerialOpen(link.port, config);
  if (status != kStatusOk) {
    Tell(reason, SerialLastError(link.port));
    return status;
  }
  // A port the waits do not watch would never be read again once found
  // empty: every reply would time out.
  Watch(*link.waits, SerialWaitSource(link.port));
  if (link.name.empty()) link.name = devicePath;
  return kStatusOk;
}

uint16_t CloseStationPort(StationLink& link, std::string* reason) {
  StopWatching(*link.waits, &link.port);
  const uint16_t status = SerialClose(link.port);
  if (status != kStatusOk) Tell(reason, SerialLastError(link.port));
  return status;
}

UnitLink StationUnitLink(StationLink& link) {
  UnitLink unit;
  unit.context = &link;
  unit.sendBytes = SendBoundedBytes;
  unit.receiveBytes = ReceiveWithinTimeout;
  unit.sendByte = SendOneBoundedByte;
  unit.pollByte = TakeByteIfThere;
  unit.flush = FlushBoth;
  unit.tickDelay = DelayTicks;
  return unit;
}

bool DrainUntilQuiet(StationLink& link, int quietMs, int limitMs) {
  const Clock::time_point limit = After(limitMs);
  Clock::time_point quiet = After(quietMs);
  for (;;) {
    bool anyCame = false;
    const uint16_t status = DropReceived(link.port, &anyCame);
    if (status != kStatusOk && status != kStatusNothingReceived) return false;
    if (anyCame) quiet = After(quietMs);
    const int quietLeft = MillisecondsLeftRoundedUp(quiet);
    const int limitLeft = MillisecondsLeftRoundedUp(limit);
    if (quietLeft == 0 || limitLeft == 0) {
      const bool flushed = SerialFlush(link.port, kFlushBoth) == kStatusOk;
      return flushed && quietLeft == 0;
    }
    if (status == kStatusNothingReceived) {
      WaitAtStep(link, std::min(quietLeft, limitLeft));
    } else {
      AtStep(*link.waits);  // a flood keeps the ring full: no wait, but a step all the same
    }
  }
}

int AbandonedExitStatus() {
  const int ending = EndingSignalNumber();
  return 128 + (ending != 0 ? ending : SIGINT);
}

void WaitOnOwnThread(Waits& waits, WaitStop& stop) {
  Watch(waits, WaitStopSource(stop));
  waits.hooks = WaitHooks{&stop, EndAtStop, StopWhenWaitsFail};
}

}  // namespace qbxflash
