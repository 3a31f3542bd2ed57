// A stop the caller owns: the unit's wait in progress wakes at once, and
// the command ends at its next step.
#include "api/api_state.h"
#include "wait/wait_stop.h"

namespace qbxflash {

// Without a descriptor a stop still ends the command, only at its next
// step rather than in the middle of a wait.
Stop::Stop() : state_(std::make_unique<StopState>()) { (void)OpenWaitStop(state_->stop); }

Stop::~Stop() { CloseWaitStop(state_->stop); }

void Stop::Request() { RequestWaitStop(state_->stop); }

bool Stop::Requested() const { return WaitStopRequested(state_->stop); }

}  // namespace qbxflash
