#pragma once
// The serial file: a text file holding the next serial number, one decimal
// line, shared by every slot of a station and by the stations of a line.
// A number is taken under a lock, and the file holds the one after it, on
// disk, before the number is handed out: no two units ever get the same
// number, not from two threads, two processes or across a crash (a number
// taken by a process killed before it used it is simply skipped).
#include <cstdint>
#include <limits>
#include <string>

namespace qbxflash {

struct SerialFile {
  std::string path;
  // --serial-start: the first number when the file does not exist yet.
  uint64_t startIfMissing = 0;
  bool haveStart = false;
  // The serial format's largest (LargestSerial): a next number above it is
  // not taken, and the file stays as it is.
  uint64_t largest = std::numeric_limits<uint64_t>::max();
};

enum class SerialTake {
  Taken,       // *number is the unit's; the file holds the next one, synced
  DoesNotFit,  // the next number is above file.largest; why names both
  Failed,      // nothing taken: why says what is wrong with the file
};

// Takes the next number. Waits while another thread or process holds the
// lock (only for its read and write of the file); an ending signal that
// interrupts the wait fails it. The lock is a file beside the serial file,
// ".NAME.lock", the caller's own. The file is replaced whole (a temporary
// file beside it, synced, renamed, the folder synced); a symbolic link to
// it is followed except one another user planted in a folder others may
// write to, which is refused, as is anything but a regular file.
SerialTake TakeSerial(const SerialFile& file, uint64_t* number, std::string* why);

// The number the next take would give, without taking it, for the checks
// at the start (a missing file without --serial-start, a number that does
// not fit). Another process may take it first: the take checks again.
bool PeekNextSerial(const SerialFile& file, uint64_t* next, std::string* why);

}  // namespace qbxflash
