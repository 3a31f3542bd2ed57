/*
 * Flushes the link, resets the unit and finishes the handshake, in that order, stopping at the
 * first step that fails. Only a failed flush has an outcome of its own; a nonzero status later
 * becomes Quit.
 */
#include "dialogue/prepare_unit.h"

#include "console/console_output.h"
#include "console/prompts.h"
#include "device/unit_handshake.h"
#include "dialogue/protocol_lines.h"

namespace qbxflash {

PrepareOutcome PrepareUnit(const UnitLink& link) {
  const ProtocolWatch watch = ConsoleProtocolWatch();
  PrintLine("Flushing serial buffers, please wait.");
  if (FlushUnitLine(link) != 0) return PrepareOutcome::FlushFailed;
  PrintLine("Resetting the QBX-305.");
  const ResetReply reset = ResetUnit(link, watch);
  if (reset.status != 0) return PrepareOutcome::Quit;
  // Any answer but the two known ones is the operator's to judge.
  if (reset.kind == ResetAnswer::Unexpected && WaitContinueOrQuit() == ContinueOrQuit::Quit) {
    return PrepareOutcome::Quit;
  }
  // An unexpected answer the operator accepted passes true here, like any answer but
  // InProgramMode.
  const HandshakeReply rest = FinishHandshake(link, watch, reset.kind != ResetAnswer::InProgramMode);
  return rest.status == 0 ? PrepareOutcome::Ready : PrepareOutcome::Quit;
}

}  // namespace qbxflash
