#pragma once
// The firmware file: opened at start-up, read as a stream of characters by
// the programming run's grid reader, closed by an ending.
#include <string>

#include "image/file_source.h"

// False with the system's reason ("File not found" for a missing file).
bool OpenFirmwareFile(const std::string& name, std::string* reason);
void CloseFirmwareFile();  // no effect when not open

// The file's characters through its buffer, for the programming run's
// reader: the same object across opens and closes, a source that ends at
// once while no file is open. A read error counts as the end: the reader
// reports running out.
FileSource& FirmwareSource();
// The open file's descriptor, -1 when none is open; for the check, which
// reads it with pread() and leaves its position alone.
int FirmwareFileDescriptor();
