/*
 * Runs one block command on the unit and turns its reply into a BlockOutcome. ProgramBlock and
 * VerifyBlock print the success text themselves; a failure ends at the prompt, which holds the run
 * until a key settles it. Done therefore covers both a success and a failure the operator passed
 * over with C, and a caller cannot tell them apart from the outcome.
 */
#include "dialogue/block_dialogue.h"

#include "base/characters.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "device/block_commands.h"
#include "dialogue/protocol_lines.h"

namespace qbxflash {

namespace {

// C, T (the hex terminal, then the prompt again) or Q.
BlockOutcome BlockFailurePrompt(const BlockDialogue& dialogue) {
  for (;;) {
    PrintLine("Press <C> to continue.");
    PrintLine("Press <T> to abort to the terminal.");
    PrintLine("Press <Q> to abort this program.");
    // Other keys are ignored without repeating the menu; only coming back from the terminal leaves
    // this loop, so the three lines are printed again.
    for (bool again = false; !again;) {
      const Key key = WaitKey();
      if (key.kind != KeyKind::Char) continue;
      const int choice = UpperCaseChar(key.code);
      if (choice == 'C') return BlockOutcome::Done;
      if (choice == 'Q') return BlockOutcome::Quit;
      if (choice == 'T') {
        if (RunHexTerminal(dialogue.terminal, dialogue.link) == TerminalOutcome::MalformedLine) {
          return BlockOutcome::MalformedLine;
        }
        again = true;
      }
    }
  }
}

BlockOutcome Failed(const char* what, const BlockDialogue& dialogue) {
  EndLine();
  PrintLine(what);
  return BlockFailurePrompt(dialogue);
}

}  // namespace

// The outcome rests on the unit's reply alone: a byte the port refused has
// had its own error line, and the unit's answer tells what arrived.
BlockOutcome ProgramBlock(const BlockBuffer& block, const BlockDialogue& dialogue) {
  const BlockReply reply = ProgramUnitBlock(dialogue.link, ConsoleProtocolWatch(), block);
  if (!reply.expected) return Failed("Errors encountered during Program Block command.", dialogue);
  PrintLine("- success.");
  return BlockOutcome::Done;
}

BlockOutcome VerifyBlock(const BlockBuffer& block, const BlockDialogue& dialogue) {
  const BlockVerification verification = VerifyUnitBlock(dialogue.link, ConsoleProtocolWatch(), block);
  if (!verification.readBack.received)
    return Failed("Errors encountered during Verify Block command.", dialogue);
  // The mismatch count is consulted only once the read-back has been received, so a missing reply
  // is reported as a command error, not as a count.
  if (verification.mismatches == 0) {
    PrintLine("- success.");
    return BlockOutcome::Done;
  }
  EndLine();
  PrintLine("Error(s) encountered during verification: " + FormatNumber(verification.mismatches));
  return BlockFailurePrompt(dialogue);
}

}  // namespace qbxflash
