// What a receiver set to one rate makes of bytes sent at another: the frames
// (a start bit, eight data bits from the lowest, a stop bit) sent back to
// back at the sender's rate, then the line idle, sampled as a UART does at
// its own rate. So a host set to the wrong rate reaches the unit, and hears
// its answers, garbled the way a real line garbles them, and the same every
// time.
#pragma once

#include "sim/hex_bytes.h"

namespace qbxsim {

// Rates in bit/s, both above 0; equal rates give the bytes as sent. A byte
// whose stop bit is heard low (a framing error) is kept, as a receiver that
// does not check framing keeps it; a start bit shorter than half a bit of
// the receiver's is a glitch and starts nothing.
Bytes MisheardBytes(const Bytes& sent, long sentRate, long heardRate);

}  // namespace qbxsim
