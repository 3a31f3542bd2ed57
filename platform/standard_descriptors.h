#pragma once

namespace qbxflash {

// Descriptors 0, 1 and 2 always in use: a program started with one of them
// closed would otherwise get its first opened file (the signal pipe, the
// serial port) as standard input or output.

// Opens /dev/null on each of them that is closed. False when that fails.
bool MakeStandardDescriptorsValid();

}  // namespace qbxflash
