#pragma once
// Signals that end the program (Ctrl-C, SIGTERM, the terminal hung up)
// arrive as a byte on a pipe, so the program's poll wakes for them.

void InstallSignalHandlers();
int SignalPipeFd();  // -1 before InstallSignalHandlers
// Empties the pipe; true when an ending signal arrived since the last call.
bool TakeSignals();
