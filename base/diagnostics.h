#pragma once
// qbxflash's own diagnostics: one line on standard error, "qbxflash: " and
// the text. They never go to the console's standard output, whose every
// byte is the dialogue's.
#include <string_view>

namespace qbxflash {

// Writes the whole line in one write, so lines of two writers never mix.
// Best effort: when standard error fails too, nothing is left to tell.
void Diagnose(std::string_view text);

}  // namespace qbxflash
