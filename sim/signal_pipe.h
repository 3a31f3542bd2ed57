// Signals turned into bytes on a pipe, so the serving loop sees them in poll()
// like any other input and never does work inside a handler.
#pragma once

namespace qbxsim {

// SIGINT, SIGTERM and SIGUSR1 each write their number to the pipe; SIGPIPE is
// ignored so a closed trace reader cannot kill the unit. Returns the read end, or -1.
int InstallSignalPipe();

}  // namespace qbxsim
