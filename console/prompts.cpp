/*
 * Asks the operator for a number, a line or a single key through the console's input and output
 * calls. NumericPrompt repeats until ParseNumericAnswer accepts the line, while the text prompts
 * return what was read unchecked. ParseNumericAnswer touches no console and writes its result only
 * when it succeeds.
 */
#include "console/prompts.h"

#include <climits>
#include <cstdlib>

#include "base/characters.h"
#include "console/console_input.h"
#include "console/console_output.h"

namespace qbxflash {

namespace {

void SkipBlanks(std::string_view text, size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
}

}  // namespace

bool ParseNumericAnswer(std::string_view answer, int16_t* value) {
  size_t at = 0;
  SkipBlanks(answer, at);
  if (at == answer.size()) {
    *value = 0;
    return true;
  }
  bool negative = false;
  if (answer[at] == '+' || answer[at] == '-') negative = answer[at++] == '-';
  long number = 0;
  const size_t digitsStart = at;
  while (at < answer.size() && answer[at] >= '0' && answer[at] <= '9') {
    number = number * 10 + (answer[at++] - '0');
    // Stops long digit strings before number can overflow, yet lets 32768 pass: "-32768" is
    // negated below and fits, while "32768" fails the range check.
    if (number > 32768) return false;
  }
  if (at == digitsStart) return false;
  SkipBlanks(answer, at);
  if (at != answer.size()) return false;
  if (negative) number = -number;
  if (number < SHRT_MIN || number > SHRT_MAX) return false;
  *value = static_cast<int16_t>(number);
  return true;
}

int16_t NumericPrompt(std::string_view text) {
  for (;;) {
    Print(text);
    Print("? ");
    int16_t value = 0;
    if (ParseNumericAnswer(ReadLine(true), &value)) return value;
    PrintLine("Redo from start");
  }
}

std::string TextPrompt(std::string_view text) {
  Print(text);
  return ReadLine(true);
}

std::string InlinePrompt(std::string_view text) {
  Print(text);
  return ReadLine(false);
}

ContinueOrQuit WaitContinueOrQuit() {
  PrintLine("   --->  Press <C> to continue or <Q> to quit.");
  for (;;) {
    const Key key = WaitKey();
    // Scan codes overlap characters: F9 is 67, which is also 'C', so the kind must be tested
    // before the code.
    if (key.kind != KeyKind::Char) continue;
    const int upper = UpperCaseChar(key.code);
    if (upper == 'C') return ContinueOrQuit::Continue;
    if (upper == 'Q') return ContinueOrQuit::Quit;
  }
}

}  // namespace qbxflash
