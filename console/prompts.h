#pragma once
// The console's two prompt forms.
#include <cstdint>
#include <string>
#include <string_view>

namespace qbxflash {

// Shows text, "? ", reads a number; an empty answer is 0; an answer that is
// not a number prints "Redo from start" and asks again.
int16_t NumericPrompt(std::string_view text);
// Shows text and reads a line; the cursor moves to the next line on Enter.
std::string TextPrompt(std::string_view text);
// Shows text and reads a line; the cursor stays at the end of the typed text.
std::string InlinePrompt(std::string_view text);

// "   --->  Press <C> to continue or <Q> to quit.", then waits for C or Q in
// either case; other keys are dropped and nothing is echoed. Quitting is the
// caller's to carry out.
enum class ContinueOrQuit { Continue, Quit };
ContinueOrQuit WaitContinueOrQuit();

// The numeric answer rule alone: blanks, an optional sign, digits, blanks,
// fitting a 16-bit signed integer. False when the answer does not read.
bool ParseNumericAnswer(std::string_view answer, int16_t* value);

}  // namespace qbxflash
