#pragma once
// Turns the bytes a terminal sends for keys into the console's keys: the
// escape sequences of xterm, VT220/rxvt and the Linux console become
// extended keys with PC scan codes, also when a sequence arrives split over
// several reads.
#include <string>
#include <vector>

#include "console/keys.h"

namespace qbxflash {

struct KeyDecoder {
  std::string pending;  // an escape sequence not yet complete
  bool lastWasCarriageReturn = false;
};

// Feeds one byte; complete keys are appended to keys.
void FeedKeyByte(KeyDecoder& decoder, unsigned char byte, std::vector<Key>& keys);
// No more bytes came for a pending sequence: a lone Escape is the
// character 27, an unfinished sequence its characters.
void ExpirePendingKey(KeyDecoder& decoder, std::vector<Key>& keys);
bool HasPendingKey(const KeyDecoder& decoder);

}  // namespace qbxflash
