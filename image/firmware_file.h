#pragma once
// The firmware file: opened at start-up, read as a stream of characters by
// the programming run's grid reader, closed by an ending. Its source is the
// run's own object, read through a buffer of its own, so an image of any
// size costs the same small memory and one system call per buffer load.
#include <string>

#include "image/file_source.h"

namespace qbxflash {

// Opens name into file, closing what file held before. False with the
// system's reason ("File not found" for a missing file); file then reads
// as an empty source.
bool OpenFirmwareFile(FileSource& file, const std::string& name, std::string* reason);
// No effect when not open; afterwards file is a source that ends at once.
void CloseFirmwareFile(FileSource& file);

}  // namespace qbxflash
