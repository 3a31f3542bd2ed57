#pragma once
// A lock file beside a file that several processes replace in turn (a
// serial number file, a metrics file): each takes it with flock() while it
// reads and replaces the file, and closes it to let the next one in.
#include <string>

namespace qbxflash {

// ".NAME.lock" in the folder of target.
std::string LockPathBeside(const std::string& target);

// The lock's file at path, made (0600) when missing and required to be the
// caller's own: one that another user could open, they could hold for
// ever. Its descriptor, or -1 with *why ("PATH: reason").
int OpenOwnLock(const std::string& path, std::string* why);

enum class LockWait { Taken, Failed, Interrupted };

// Waits for the lock; an ending signal ends the wait (Interrupted). Failed
// with *why the system's reason.
LockWait WaitForLock(int fd, std::string* why);

}  // namespace qbxflash
