#pragma once

namespace qbxflash {

// Low latency for USB serial adapters: many hold received bytes back for
// their latency timer (up to 16 ms) unless the driver is asked not to,
// which at 115200 bit/s would add a third to every block's exchange.

// Asks the driver of the open device fd for low latency. Best effort and
// silent: a device that does not know the request (a pseudo-terminal) or
// refuses it stays as it is. True when the flag was set here and is to be
// given back at close.
bool AskLowLatency(int fd);
// Clears the flag again that AskLowLatency set; only ioctl calls, so a
// fatal signal's handler may call it too.
void GiveBackLowLatency(int fd);

}  // namespace qbxflash
