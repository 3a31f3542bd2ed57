#pragma once
// qbxflash's own diagnostics: one line on standard error, "qbxflash: " and
// the text. They never go to the console's standard output, whose every
// byte is the dialogue's.
#include <string>
#include <string_view>

namespace qbxflash {

// Writes the whole line in one write, so lines of two writers never mix.
// Best effort: when standard error fails too, nothing is left to tell.
void Diagnose(std::string_view text);

// The text of the last line Diagnose told on this thread (its first 1 KiB),
// "" before any: a command that ends on a step which told its own failure
// records the same words as its reason.
std::string LastDiagnosis();

}  // namespace qbxflash
