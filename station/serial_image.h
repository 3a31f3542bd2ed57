#pragma once
// The image a unit is programmed with when it gets a serial number of its
// own: the file's blocks with the number's bytes written over them, so the
// block holding it differs per unit and is programmed and verified like
// every other block.
#include <cstdint>
#include <string>
#include <vector>

#include "srecord/block_layout.h"

namespace qbxflash {

// *unitImage becomes a copy of image with bytes at address on. A block the
// image has no data in is added, filled with 0xFF around the bytes, in its
// place in ascending order; bytes may run over into the next block. Only
// the blocks the bytes fall in differ from the image's. False, with why,
// when the bytes would run past the end of the address space; *unitImage
// is then left alone.
//
// The copy costs about the image's blocks: for a large image made once per
// unit that is a memory copy of the whole file (see bench/).
bool WithSerial(const BlockLayout& image, uint32_t address, const std::vector<uint8_t>& bytes,
                BlockLayout* unitImage, std::string* why);

}  // namespace qbxflash
