#pragma once
// Where a reader takes its characters from: the firmware file in the
// programming run, a file or a buffer of text in the check and in tests.
#include <cstddef>
#include <string_view>

struct CharSource {
  void* context = nullptr;
  // Takes up to count characters from where the last read stopped; returns
  // how many there were (fewer only at the end).
  int (*read)(void* context, char* out, int count) = nullptr;
  // The next character (0..255) without taking it; -1 at the end.
  int (*peek)(void* context) = nullptr;
};

// A source over text held in memory; the text must outlive the source.
struct TextSource {
  std::string_view text;
  size_t position = 0;
};
CharSource SourceOf(TextSource& text);
