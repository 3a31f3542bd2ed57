#pragma once
// The hex terminal: the unit's messages one per line, typed and downloaded
// hex lines sent to it.
void RunHexTerminal();
void ShowTerminalHeader();
