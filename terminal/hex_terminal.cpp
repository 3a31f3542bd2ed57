#include "terminal/hex_terminal.h"

#include "app/run_control.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/event_wait.h"
#include "console/key_traps.h"
#include "console/keys.h"
#include "console/number_format.h"
#include "link/serial_link.h"
#include "platform/serial_port.h"
#include "terminal/download_file.h"
#include "terminal/send_hex_line.h"

namespace {

// Message framing: a header's low nibble counts the bytes that follow it,
// so each unit message stands on a line of its own.
bool atHeader = true;
int bodyBytesLeft = 0;

// A unit that streams is read in gulps: after bytes were shown the next
// ones gather this long (a key still acts at once), so a 115200 bit/s
// stream costs a few hundred wake-ups a second, not one per few bytes,
// and the screen lags by no more than this.
constexpr int kGatherMilliseconds = 4;
bool shownSinceWait = false;

void FrameByte(int value) {
  if (atHeader) {
    bodyBytesLeft = value & 0x0F;
    if (bodyBytesLeft != 0) {
      atHeader = false;
    } else {
      EndLine();
    }
    return;
  }
  if (--bodyBytesLeft == 0) {
    EndLine();
    atHeader = true;
  }
}

enum class PassEnd { Idle, Busy, Leave };

PassEnd ReceivePart(bool* received) {
  PolledByte polled = PollByte();
  *received = false;
  if (polled.status == kStatusNothingReceived) return PassEnd::Idle;
  if (polled.status != kStatusOk) {
    Print(KitErrorText(polled.status, " reading from serial port."));
    EndLine();
    return PassEnd::Leave;
  }
  Print(FormatHexByte(polled.value) + " ");
  FrameByte(polled.value);
  *received = true;
  shownSinceWait = true;
  return PassEnd::Busy;
}

PassEnd KeyPart() {
  Key key = PollKey();
  if (key.kind == KeyKind::None) return PassEnd::Idle;
  // The key that opens the line is not part of it.
  if (key.kind == KeyKind::Char) {
    return SendHexLine() == SendOutcome::Success ? PassEnd::Busy : PassEnd::Leave;
  }
  if (IsExtendedKey(key, kScanF5)) DownloadHexFile();
  return PassEnd::Busy;
}

// One receive poll and one key poll; when neither found anything the pass
// blocks until a key, a byte or a signal arrives instead of spinning (or,
// right after a stream of bytes, lets the next ones gather). The
// key poll is the last read of the console before the wait: input taken in
// later would sit in the key queue where the wait cannot see it, and a trap
// key the poll took in has to be serviced first. An F10 serviced earlier in
// the pass ends it without waiting.
bool RunPass() {
  bool received = false;
  if (ReceivePart(&received) == PassEnd::Leave) return false;
  ServiceTraps();
  PassEnd keys = KeyPart();
  if (keys == PassEnd::Leave) return false;
  bool idle = !received && keys == PassEnd::Idle;
  if (idle && keepRunning && !TrapPending()) {
    if (shownSinceWait) {
      PauseForMoreInput(kGatherMilliseconds);
    } else {
      WaitForActivity(-1);
    }
    shownSinceWait = false;
  }
  ServiceTraps();
  return keepRunning;
}

}  // namespace

void ShowTerminalHeader() {
  PrintLine();
  PrintLine(" A Hex Terminal for " + operatorSettings.portName + " at " +
            operatorSettings.baudText + " baud.");
  PrintLine(" Press:  <F2>  Clear Screen.");
  PrintLine("         <F5>  Download File.");
  PrintLine("         <F10> Exit.");
  PrintLine();
  atHeader = true;
  bodyBytesLeft = 0;
}

void RunHexTerminal() {
  BindTrap(TrapKey::F2, ShowTerminalHeader);
  EnableTrap(TrapKey::F2, true);
  ShowTerminalHeader();
  // Set after the header: an F10 struck before the terminal opened may fire
  // at the header's first line and must not end this visit.
  keepRunning = true;
  while (RunPass()) {
  }
  EnableTrap(TrapKey::F2, false);
}
