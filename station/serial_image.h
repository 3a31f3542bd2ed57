#pragma once
// The image a unit is programmed with when it gets a serial number of its
// own: the file's blocks with the number's bytes written over them, so the
// block holding it differs per unit and is programmed and verified like
// every other block.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/block_layout.h"

namespace qbxflash {

// Only the blocks the bytes at address fall in (one, or two when they run
// over a block's end), ascending, with the bytes written: the image's own
// blocks where it has them, else blocks filled with 0xFF around the bytes.
// For a runner that programs the image's blocks and takes these in their
// places: nothing of a large image is copied per unit. False, with why,
// when the bytes would run past the end of the address space; *blocks is
// then left alone.
bool SerialBlocks(const BlockLayout& image, uint32_t address, const std::vector<uint8_t>& bytes,
                  std::vector<BlockBuffer>* blocks, std::string* why);

// *unitImage becomes a copy of image with SerialBlocks in their places,
// added in ascending order where the image has no block there; only those
// blocks differ from the image's. False, with why, as SerialBlocks; then
// *unitImage is left alone.
//
// The copy costs the image's blocks in time and memory, held for as long as
// the unit's run: a few µs for 64 KiB of data, 1 to 3 ms and 16 MiB for
// 16 MiB (bench/station_records_bench.cpp), per slot.
bool WithSerial(const BlockLayout& image, uint32_t address, const std::vector<uint8_t>& bytes,
                BlockLayout* unitImage, std::string* why);

}  // namespace qbxflash
