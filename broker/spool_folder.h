#pragma once
// The spool's folder: the user's own, which no other user can write to,
// so that no one else can plant a link or an event in it.
#include <string>

namespace qbxflash {

// $XDG_STATE_HOME/qbxflash/spool when XDG_STATE_HOME is set and absolute,
// else $HOME/.local/state/qbxflash/spool; "" when neither can be found.
std::string DefaultSpoolDir();

// The folder opened as a descriptor (O_DIRECTORY, no link followed at its
// last level), made with mode 0700 along with any missing parent when
// create is set. Refused, with why, unless it is a folder owned by this
// user that no one else may write to. Without create a missing folder
// gives -1 and an empty why.
int OpenSpoolFolder(const std::string& dir, bool create, std::string* why);

}  // namespace qbxflash
