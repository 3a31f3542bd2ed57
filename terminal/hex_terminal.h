#pragma once
// The hex terminal: the unit's messages one per line, typed and downloaded
// hex lines sent to it.
#include <string>

#include "link/unit_link.h"
#include "terminal/download_file.h"
#include "terminal/hex_line.h"
#include "terminal/message_framing.h"
#include "terminal/send_hex_line.h"

namespace qbxflash {

// The terminal's state for the whole run: what it keeps between visits
// (the value list, the last download) and what one visit uses.
struct HexTerminal {
  std::string portName;  // "COM2:" and "19200", for the header
  std::string baudText;
  ValueList values;
  Downloads downloads;
  // The run flag: set on entry, cleared by StopTerminal, which the F10 trap
  // runs for the whole program run.
  bool keepRunning = false;
  // A character key that leaves the terminal as F10 does, 0 for none: a
  // desktop terminal may keep F10 for itself.
  int leaveKey = 0;
  // What a typed line with a character that is not hex, or a malformed
  // one, does; the dialogue's default sends the bad characters as 0.
  BadLinePolicy badLines = BadLinePolicy::SendAsZero;
  const UnitLink* link = nullptr;  // the link of the visit in progress
  MessageFraming framing;
  bool shownSinceWait = false;
};

// The F10 trap's handler; terminal is the HexTerminal.
void StopTerminal(void* terminal);

// Left: F10 or the leave key. LinkFailed: a read error or a refused byte of
// a typed line, after its error line. MalformedLine: a malformed typed line,
// after which the program is to end.
enum class TerminalOutcome { Left, LinkFailed, MalformedLine };

// The header block first, shown again by F2 while the terminal runs.
TerminalOutcome RunHexTerminal(HexTerminal& terminal, const UnitLink& link);

}  // namespace qbxflash
