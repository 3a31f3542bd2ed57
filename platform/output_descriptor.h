#pragma once
// The descriptor the console's text is written through. A terminal or a
// pipe on standard output gets a file description of its own in
// non-blocking mode, the shell's keeping its flags: a write that cannot go
// through at once then comes back with EAGAIN instead of sleeping, so the
// writer waits only when it has to. A regular file never blocks and is
// written as it is.
#include <unistd.h>

namespace qbxflash {

struct OutputDescriptor {
  int fd = STDOUT_FILENO;
  // A write may sleep (a socket, a printer): the writer waits until the
  // descriptor is writable before every write.
  bool writeMaySleep = true;
};

OutputDescriptor OpenOutputDescriptor();

}  // namespace qbxflash
