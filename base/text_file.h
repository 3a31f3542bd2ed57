#pragma once

namespace qbxflash {

// Conventions of the DOS text files qbxflash reads.

// Ctrl-Z: where it begins a line (or the next record) the text ends.
constexpr int kEndOfText = 0x1A;

}  // namespace qbxflash
