#pragma once
// A file replaced whole, never seen half written: the new content goes to
// a temporary file beside it (so the rename stays on one file system),
// which is synced and renamed over it once all of it is there; then the
// folder is synced, so the new file survives a power cut.
#include <string>
#include <string_view>

namespace qbxflash {

struct ReplacedFile {
  int fd = -1;
  std::string temporary;
  std::string target;
};

// Makes the temporary file beside target, with the mode a new file gets
// (0666 less the umask), named ".qbxflash-KIND-..." after kind. False, with
// errno, when none can be made.
bool StartReplacing(ReplacedFile& file, const std::string& target, const char* kind);

// All of text, or false with errno.
bool WriteReplacing(ReplacedFile& file, std::string_view text);

enum class ReplaceEnd {
  Done,
  NotReplaced,  // errno says why; the temporary file is gone, target as it was
  NotSynced,    // in place, but the folder's sync failed (errno): it may not be on disk yet
};

// Syncs, closes and renames the temporary file over target, then syncs the
// folder.
ReplaceEnd FinishReplacing(ReplacedFile& file);

// Closes and removes the temporary file; target stays as it was. errno is
// kept.
void AbandonReplacing(ReplacedFile& file);

}  // namespace qbxflash
