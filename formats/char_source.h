#pragma once
// Where a reader takes its characters from: a file in the programming run
// and the check, text in memory in tests and fuzzing.
#include <cstddef>
#include <string_view>

namespace qbxflash {

// Characters a source has loaded and not yet given out. A reader that takes
// every character of a large file a few at a time takes them here in place,
// without a call for each; the source's read and peek go on from where the
// window's next then stands.
struct CharWindow {
  const char* next = nullptr;
  const char* end = nullptr;
};

struct CharSource {
  void* context = nullptr;
  // Takes up to count characters from where the last read stopped; returns
  // how many there were (fewer only at the end).
  int (*read)(void* context, char* out, int count) = nullptr;
  // The next character (0..255) without taking it; -1 at the end.
  int (*peek)(void* context) = nullptr;
  // nullptr for a source that keeps no such window.
  CharWindow* window = nullptr;
};

// The next count characters, taken, when the source's window holds them
// all; nullptr when it has none or a read has to load more or meets the end.
inline const char* TakeInPlace(const CharSource& source, size_t count) {
  CharWindow* window = source.window;
  if (window == nullptr || static_cast<size_t>(window->end - window->next) < count) return nullptr;
  const char* taken = window->next;
  window->next += count;
  return taken;
}

// A source over text held in memory; the text must outlive the source.
struct TextSource {
  std::string_view text;
  size_t position = 0;
};
CharSource SourceOf(TextSource& text);

}  // namespace qbxflash
