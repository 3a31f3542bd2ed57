#pragma once
// A file replaced whole, never seen half written: the new content goes to
// a temporary file beside it (so the rename stays on one file system),
// which is synced and renamed over it once all of it is there; then the
// folder is synced, so the new file survives a power cut.
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace qbxflash {

struct ReplacedFile {
  int fd = -1;
  std::string temporary;
  std::string target;
  // Set by the caller: an ending signal (Ctrl-C, SIGTERM, ...) that has
  // arrived by the time of the rename abandons the file instead.
  bool abandonAtEndingSignal = false;
  bool heldForSignals = false;  // the fatal signals' path removes the temporary file
};

// Where a replacement of path goes: path itself when nothing is there or a
// regular file is, the regular file a symbolic link leads to (the link
// stays). Anything else would be replaced by the rename, a device node or a
// directory as much as a file, so it is refused: a FIFO, a device, a
// directory, or a link to one of them or to nothing. So is a link the
// kernel would not follow (fs.protected_symlinks): one in a sticky folder
// others may write to, made by neither the folder's owner nor the caller.
// path is then empty and why says what is there.
struct ReplaceTarget {
  std::string path;
  std::string why;
};
ReplaceTarget ReplaceTargetOf(const std::string& path);

// Makes the temporary file beside target, with the mode a new file gets
// (0666 less the umask), named ".qbxflash-KIND-..." after kind; a fatal
// signal removes it from then on. False, with errno, when none can be made.
bool StartReplacing(ReplacedFile& file, const std::string& target, const char* kind);

// Gives the temporary file the mode of the file it replaces and, where the
// system allows it, its owner; nothing to do for a new file. *ownerError is
// 0, or the errno of an owner that could not be kept (the file is then the
// caller's, without set-user-ID and set-group-ID bits). False, with errno,
// when the mode cannot be given.
bool KeepModeAndOwner(ReplacedFile& file, int* ownerError);

// The same from old, what stat said of the file replaced before it was set
// aside.
bool GiveModeAndOwner(ReplacedFile& file, const struct stat& old, int* ownerError);

// The folder the temporary file for target is made in, target's own.
std::string ReplacementFolder(const std::string& target);

// Syncs that folder, so a change to its entries (a file removed) survives
// a power cut. False, with errno, when it fails.
bool SyncReplacementFolder(const std::string& target);

// All of text, or false with errno.
bool WriteReplacing(ReplacedFile& file, std::string_view text);

enum class ReplaceEnd {
  Done,
  NotReplaced,  // errno says why; the temporary file is gone, target as it was
  NotSynced,    // in place, but the folder's sync failed (errno): it may not be on disk yet
};

// Syncs, closes and renames the temporary file over target, then syncs the
// folder. An ending signal abandons it before the rename when the caller
// asked so (errno EINTR).
ReplaceEnd FinishReplacing(ReplacedFile& file);

// Closes and removes the temporary file; target stays as it was. errno is
// kept.
void AbandonReplacing(ReplacedFile& file);

}  // namespace qbxflash
