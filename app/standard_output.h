#pragma once
// The end of what a step printed on standard output: a step whose output
// did not all get there (a full disk, a closed pipe) must not end as if it
// had, as with any tool of the system.
namespace qbxflash {

// Flushes standard output; false, told on standard error, when it or an
// earlier write to it failed.
bool StandardOutputWritten();
// Writes text to standard output and flushes it, the same way; a text
// longer than the output's buffer fails in the writing, and its reason is
// told rather than lost.
bool StandardOutputTakes(const char* text);

}  // namespace qbxflash
