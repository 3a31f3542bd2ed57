#include "formats/char_source.h"

#include <algorithm>
#include <cstring>

namespace qbxflash {

namespace {

int ReadText(void* context, char* out, int count) {
  TextSource& source = *static_cast<TextSource*>(context);
  const size_t taken = std::min(static_cast<size_t>(count), source.text.size() - source.position);
  std::memcpy(out, source.text.data() + source.position, taken);
  source.position += taken;
  return static_cast<int>(taken);
}

int PeekText(void* context) {
  const TextSource& source = *static_cast<const TextSource*>(context);
  if (source.position >= source.text.size()) return -1;
  return static_cast<unsigned char>(source.text[source.position]);
}

}  // namespace

CharSource SourceOf(TextSource& text) { return {&text, ReadText, PeekText}; }

}  // namespace qbxflash
