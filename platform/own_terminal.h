#pragma once

namespace qbxflash {

// Whether fd is the terminal the program runs on: its controlling terminal
// (also when opened as /dev/tty) or the terminal of one of its standard
// descriptors. Opened as a unit's port it would take every key struck, F1
// too, so nothing but a signal from elsewhere could end the program.
bool IsOwnTerminal(int fd);

}  // namespace qbxflash
