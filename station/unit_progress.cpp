#include "station/unit_progress.h"

namespace qbxflash {

const char* PhaseName(UnitPhase phase) {
  switch (phase) {
    case UnitPhase::Handshake: return "handshake";
    case UnitPhase::Writing: return "writing";
    case UnitPhase::Verifying: return "verifying";
    case UnitPhase::Reading: return "reading";
    case UnitPhase::Retry: return "retry";
    case UnitPhase::Done: return "done";
    case UnitPhase::Failed: return "failed";
    case UnitPhase::Waiting: return "waiting";
    case UnitPhase::Gone: return "gone";
  }
  return "";
}

}  // namespace qbxflash
