// The pseudo-terminal qbxflash talks to. qbxsim keeps only the master side:
// holding the slave open itself would hide the client's close, which the
// master otherwise reports as POLLHUP (read: EIO) once no process has it open.
#pragma once

#include <string>

namespace qbxsim {

struct PtyPort {
  int master = -1;
  std::string slavePath;
  int openWatch = -1;  // inotify fd reporting opens of the slave, or -1
  std::string linkPath;
};

// Raw both ways (every byte value passes, no echo, no flow control), master
// non-blocking. Returns an empty string or the error.
std::string OpenPtyPort(PtyPort& port);

// An existing symlink at path is replaced; any other file is left alone.
std::string LinkPtyPort(PtyPort& port, const std::string& path);

// Drains the inotify queue; true when someone opened the slave since last time.
bool SlaveWasOpened(const PtyPort& port);

// The rate in bit/s the client set on its end (the slave's output speed),
// 0 when it set none (the pty starts at 0) or one this table lacks.
long PtyClientRate(const PtyPort& port);

void ClosePtyPort(PtyPort& port);

}  // namespace qbxsim
