// The FLASH a unit starts out with, from an S-record file such as --flash-out
// writes: read strictly (any line end, either case, every checksum), so a
// file that is not sound is refused rather than half loaded.
#pragma once

#include <string>

#include "sim/flash_pages.h"

namespace qbxsim {

// Writes every data record of text into flash, in the file's order, so a
// later record wins where two overlap. Returns an empty string, or what is
// wrong with the text (its first problem and how many more there are); then
// flash is left as it was. name is how the text is called in that message.
std::string LoadFlash(const std::string& name, const std::string& text, Flash& flash);

// LoadFlash on the file at path; a file that cannot be read is an error too.
std::string LoadFlashFile(const std::string& path, Flash& flash);

}  // namespace qbxsim
