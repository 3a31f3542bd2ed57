#pragma once
// The firmware file: opened at start-up, read as a stream of characters by
// the S-record reader, closed by an ending.
#include <string>

// False with the system's reason ("File not found" for a missing file).
bool OpenFirmwareFile(const std::string& name, std::string* reason);
void CloseFirmwareFile();  // no effect when not open

// Takes up to count characters from where the last read stopped; returns
// how many there were (fewer only at the end of the file).
int ReadFirmwareChars(char* out, int count);
// The next character (0..255) without taking it; -1 at the end of the file.
int PeekFirmwareChar();
// The open file's descriptor, -1 when none is open; for the check, which
// reads it with pread() and leaves its position alone.
int FirmwareFileDescriptor();
