// The key decoder on any byte stream from the console: only whole keys come
// out, a pending escape sequence stays short, and expiring it empties it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/key_decoder.h"

namespace qbxflash {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (size_t i = 0; i < size; ++i) {
    FeedKeyByte(decoder, data[i], keys);
    if (decoder.pending.size() > 16) __builtin_trap();
  }
  ExpirePendingKey(decoder, keys);
  if (HasPendingKey(decoder)) __builtin_trap();
  for (const Key& key : keys) {
    if (key.kind == KeyKind::None) __builtin_trap();
    if (key.kind == KeyKind::Char && (key.code < 0 || key.code > 255)) __builtin_trap();
    if (key.kind == KeyKind::Extended && key.code <= 0) __builtin_trap();
  }
  // Never more keys than bytes: a key takes at least one byte.
  if (keys.size() > size) __builtin_trap();
  return 0;
}

}  // namespace qbxflash
