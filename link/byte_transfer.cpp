#include <algorithm>
#include <chrono>
#include <string>

#include "base/diagnostics.h"
#include "base/hex_text.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "console/number_format.h"
#include "link/serial_link.h"
#include "link/serial_wait_source.h"
#include "platform/serial_port.h"

namespace qbxflash {

namespace {

// The unit's port has failed (unplugged, hung up): nothing sent can arrive
// and nothing more will come. The kit's line for the failed operation has
// been printed; standard error says why, and the aborted ending is taken
// the way F1 takes it. Should the ending not come at once, the waits go on
// without the port, so the failure is never reported twice nor spun on.
void AbandonDeadPort(SerialLink& link) {
  FlushConsoleOutput();  // the kit's line first, then why
  Diagnose(link.description + ": " + SerialLastError(link.port));
  RequestAbort();
  ServiceTraps();
}

using Clock = std::chrono::steady_clock;

// How long a unit may stay silent before the operator is told what the
// program waits for and why it may never come; the wait itself goes on.
constexpr std::chrono::milliseconds kSilenceNote{5000};

// The wait until the note on a silent unit is due, never longer than the
// note's own delay.
int MillisecondsUntilNoteAtMost5s(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kSilenceNote.count()));
}

// "F1 A5", or "61 3A 01 00 ... (264 bytes)" for a longer command.
std::string SentText(const SerialLink& link) {
  const int shown = std::min(link.sentSinceReply, static_cast<int>(link.sentHead.size()));
  std::string text;
  for (int i = 0; i < shown; ++i)
    text += (i ? " " : "") + FormatHexByte(link.sentHead[static_cast<size_t>(i)]);
  if (shown < link.sentSinceReply) text += " ... (" + std::to_string(link.sentSinceReply) + " bytes)";
  return text;
}

void NoteSilentUnit(const SerialLink& link) {
  FlushConsoleOutput();  // what the console shows already comes first
  const std::string awaited = link.sentSinceReply > 0 ? "its answer to " + SentText(link) : "its answer";
  Diagnose(link.description + ": no reply from the unit for 5 s; the program waits for " + awaited +
           ". Is the unit switched off, on another port, at a rate other than " +
           std::to_string(link.port.bitRate) + " bit/s, or on a cable without RTS/CTS? F1 ends the program.");
}

void NoteSent(SerialLink& link, uint8_t value) {
  if (link.sentSinceReply < static_cast<int>(link.sentHead.size()))
    link.sentHead[static_cast<size_t>(link.sentSinceReply)] = value;
  ++link.sentSinceReply;
}

}  // namespace

uint16_t SendByte(SerialLink& link, uint8_t value) {
  ServiceTraps();
  const uint16_t status = SerialPutChar(link.port, value);
  if (status != kStatusOk) PrintLine(KitErrorText(status, " writing to serial port."));
  return status;
}

uint16_t SendUnitByte(SerialLink& link, uint8_t value) {
  const uint16_t status = SendByte(link, value);
  if (status == kStatusOk) NoteSent(link, value);
  if (status == kStatusDeviceFailed) AbandonDeadPort(link);
  return status;
}

PolledByte PollByte(SerialLink& link) {
  uint8_t transfer = ' ';
  const uint16_t status = SerialGetChar(link.port, &transfer);
  if (status != kStatusOk) return PolledByte{status, 0};
  return PolledByte{status, transfer};
}

// Whatever the receive ring holds is taken at once; where it runs dry the
// wait is the one a single byte waits in.
void ReceiveBytes(SerialLink& link, uint8_t* out, int count) {
  bool reported = false;
  bool noted = false;
  bool paused = false;
  int received = 0;
  Clock::time_point noteAt = Clock::now() + kSilenceNote;
  for (;;) {
    uint16_t status = kStatusOk;
    const int got = SerialGetChars(link.port, out + received, count - received, &status);
    received += got;
    if (received == count) return;
    if (got > 0) {
      noteAt = Clock::now() + kSilenceNote;
      link.sentSinceReply = 0;
    }
    if (status == kStatusDeviceFailed && !reported) {
      reported = true;
      PrintLine(KitErrorText(status, " reading from serial port."));
      AbandonDeadPort(link);
    }
    ServiceTraps();
    const long rest = RestOfReplyPauseUs(link.port, got, count - received, paused);
    if (rest > 0) {
      PauseForUnitInput(ProgramWaits(), rest);
      continue;
    }
    WaitForActivity(noted ? -1 : MillisecondsUntilNoteAtMost5s(noteAt));
    if (!noted && Clock::now() >= noteAt) {
      noted = true;
      NoteSilentUnit(link);
    }
  }
}

}  // namespace qbxflash
