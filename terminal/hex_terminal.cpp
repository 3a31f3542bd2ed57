#include "terminal/hex_terminal.h"

#include <string>

#include "base/hex_text.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "console/keys.h"
#include "console/number_format.h"
#include "platform/serial_port.h"

namespace qbxflash {

namespace {

// A unit that streams is read in gulps: after bytes were shown the next
// ones gather this long (a key still acts at once), so a 115200 bit/s
// stream costs a few hundred wake-ups a second, not one per few bytes,
// and the screen lags by no more than this.
constexpr int kGatherMilliseconds = 4;

enum class PassEnd { Idle, Busy, Leave };

PassEnd ReceivePart(HexTerminal& terminal, bool* received, TerminalOutcome* outcome) {
  const PolledByte polled = terminal.link->pollByte(terminal.link->context);
  *received = false;
  if (polled.status == kStatusNothingReceived) return PassEnd::Idle;
  if (polled.status != kStatusOk) {
    Print(KitErrorText(polled.status, " reading from serial port."));
    EndLine();
    *outcome = TerminalOutcome::LinkFailed;
    return PassEnd::Leave;
  }
  Print(FormatHexByte(polled.value) + " ");
  terminal.framing = FrameByte(terminal.framing, polled.value);
  if (terminal.framing.atHeader) EndLine();
  *received = true;
  terminal.shownSinceWait = true;
  return PassEnd::Busy;
}

PassEnd KeyPart(HexTerminal& terminal, TerminalOutcome* outcome) {
  const Key key = PollKey();
  if (key.kind == KeyKind::None) return PassEnd::Idle;
  if (key.kind == KeyKind::Char && terminal.leaveKey != 0 && key.code == terminal.leaveKey) {
    StopTerminal(&terminal);
    return PassEnd::Leave;
  }
  // The key that opens the line is not part of it.
  if (key.kind == KeyKind::Char) {
    switch (SendHexLine(*terminal.link, terminal.values, terminal.badLines)) {
      case SendOutcome::Success: return PassEnd::Busy;
      case SendOutcome::SendFailure: *outcome = TerminalOutcome::LinkFailed; return PassEnd::Leave;
      case SendOutcome::Malformed: *outcome = TerminalOutcome::MalformedLine; return PassEnd::Leave;
    }
  }
  if (IsExtendedKey(key, kScanF5)) DownloadHexFile(*terminal.link, terminal.downloads, terminal.values);
  return PassEnd::Busy;
}

// One receive poll and one key poll; when neither found anything the pass
// blocks until a key, a byte or a signal arrives instead of spinning (or,
// right after a stream of bytes, lets the next ones gather). The
// key poll is the last read of the console before the wait: input taken in
// later would sit in the key queue where the wait cannot see it, and a trap
// key the poll took in has to be serviced first. An F10 serviced earlier in
// the pass ends it without waiting.
bool RunPass(HexTerminal& terminal, TerminalOutcome* outcome) {
  bool received = false;
  if (ReceivePart(terminal, &received, outcome) == PassEnd::Leave) return false;
  ServiceTraps();
  const PassEnd keys = KeyPart(terminal, outcome);
  if (keys == PassEnd::Leave) return false;
  const bool idle = !received && keys == PassEnd::Idle;
  if (idle && terminal.keepRunning && !TrapPending()) {
    if (terminal.shownSinceWait) {
      PauseForMoreInput(kGatherMilliseconds);
    } else {
      WaitForActivity(-1);
    }
    terminal.shownSinceWait = false;
  }
  ServiceTraps();
  return terminal.keepRunning;
}

// The header block, bound to F2 while the terminal runs; restarts framing.
void ShowTerminalHeader(HexTerminal& terminal) {
  PrintLine();
  PrintLine(" A Hex Terminal for " + terminal.portName + " at " + terminal.baudText + " baud.");
  PrintLine(" Press:  <F2>  Clear Screen.");
  PrintLine("         <F5>  Download File.");
  PrintLine("         <F10> Exit.");
  PrintLine();
  terminal.framing = MessageFraming{};
}

void ShowHeaderOf(void* terminal) { ShowTerminalHeader(*static_cast<HexTerminal*>(terminal)); }

}  // namespace

void StopTerminal(void* terminal) { static_cast<HexTerminal*>(terminal)->keepRunning = false; }

TerminalOutcome RunHexTerminal(HexTerminal& terminal, const UnitLink& link) {
  terminal.link = &link;
  BindTrap(ConsoleKeyTraps(), TrapKey::F2, ShowHeaderOf, &terminal);
  EnableTrap(ConsoleKeyTraps(), TrapKey::F2, true);
  ShowTerminalHeader(terminal);
  // Set after the header: an F10 struck before the terminal opened may fire
  // at the header's first line and must not end this visit.
  terminal.keepRunning = true;
  TerminalOutcome outcome = TerminalOutcome::Left;
  while (RunPass(terminal, &outcome)) {
  }
  EnableTrap(ConsoleKeyTraps(), TrapKey::F2, false);
  terminal.link = nullptr;
  return outcome;
}

}  // namespace qbxflash
