#pragma once
// The station's journal: one JSON line per unit, appended and on disk
// before the unit is shown as done or failed, so that after a crash or a
// kill it holds every unit whose result anyone saw. A line is written in
// one write(), so the only damage a kill can do is one unfinished last
// line, which the next open removes.
#include <mutex>
#include <string>

namespace qbxflash {

struct Journal {
  int fd = -1;
  std::string path;
  // Thread safe: the slots' threads append at once; each line goes out and
  // is synced whole before the next one starts.
  std::mutex lock;
};

// Opens path for appending, made with mode 0644 (less the umask) when it is
// not there. A symbolic link to it is followed, except one another user
// planted in a folder others may write to; anything but a regular file is
// refused; a journal made now has its folder synced, so it outlives a power
// cut. An unfinished last line (no line end: the writer was killed) is
// cut off, and *note says so for standard error; else *note is empty.
// False, with why, when the file cannot be opened or repaired.
bool OpenJournal(const std::string& path, Journal* journal, std::string* note, std::string* why);

// jsonLine and a line end in one write(), then synced to disk. False, with
// why, when either fails: the unit is then not on record.
bool AppendJournalLine(Journal& journal, const std::string& jsonLine, std::string* why);

// False, with why, when the close reports an error.
bool CloseJournal(Journal& journal, std::string* why);

}  // namespace qbxflash
