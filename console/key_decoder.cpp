#include "console/key_decoder.h"

#include <cstdlib>

namespace qbxflash {

namespace {

constexpr unsigned char kEscape = 27;

Key CharKey(int c) { return Key{KeyKind::Char, c}; }
Key ExtendedKey(int scan) { return Key{KeyKind::Extended, scan}; }

// "ESC [ n ~" keys by their number n; 0 where the number names no key.
int TildeKeyScan(int number) {
  switch (number) {
    case 1:
    case 7: return 71;  // Home
    case 2: return 82;  // Insert
    case 3: return 83;  // Delete
    case 4:
    case 8: return 79;  // End
    case 5: return 73;  // Page Up
    case 6: return 81;  // Page Down
    case 11: return kScanF1;
    case 12: return kScanF2;
    case 13: return kScanF3;
    case 14: return kScanF4;
    case 15: return kScanF5;
    case 17: return kScanF6;
    case 18: return kScanF7;
    case 19: return kScanF8;
    case 20: return kScanF9;
    case 21: return kScanF10;
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

// Keys named by the final letter of "ESC O x" or "ESC [ ... x".
int LetterKeyScan(char letter) {
  switch (letter) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return 71;
    case 'F': return 79;
    case 'P': return kScanF1;
    case 'Q': return kScanF2;
    case 'R': return kScanF3;
    case 'S': return kScanF4;
    default: return 0;
  }
}

// Linux console: "ESC [ [ A" to "ESC [ [ E" are F1 to F5.
int LinuxConsoleScan(char letter) { return (letter >= 'A' && letter <= 'E') ? kScanF1 + (letter - 'A') : 0; }

bool IsFinalByte(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// Scan code of a complete sequence, 0 for one that names no key we know.
int SequenceScan(const std::string& seq) {
  if (seq.size() == 3 && seq[1] == 'O') return LetterKeyScan(seq[2]);
  if (seq.size() == 4 && seq[2] == '[') return LinuxConsoleScan(seq[3]);
  const char final = seq.back();
  if (final == '~') return TildeKeyScan(std::atoi(seq.c_str() + 2));
  return LetterKeyScan(final);  // also "ESC [ 1 ; 5 P" and the like
}

// Whether seq (starting with ESC) is complete.
bool SequenceComplete(const std::string& seq) {
  if (seq.size() < 3) return false;
  if (seq[1] == 'O') return true;
  if (seq[2] == '[') return seq.size() == 4;
  return IsFinalByte(static_cast<unsigned char>(seq.back()));
}

void EmitPlain(KeyDecoder& decoder, unsigned char byte, std::vector<Key>& keys) {
  // A line end sent as CR LF is one Enter.
  const bool swallow = byte == '\n' && decoder.lastWasCarriageReturn;
  decoder.lastWasCarriageReturn = byte == '\r';
  if (!swallow) keys.push_back(CharKey(byte));
}

}  // namespace

void FeedKeyByte(KeyDecoder& decoder, unsigned char byte, std::vector<Key>& keys) {
  std::string& seq = decoder.pending;
  if (seq.empty()) {
    if (byte == kEscape) {
      seq.push_back(static_cast<char>(byte));
      decoder.lastWasCarriageReturn = false;
    } else {
      EmitPlain(decoder, byte, keys);
    }
    return;
  }
  if (seq.size() == 1 && byte != '[' && byte != 'O') {
    // Escape followed by an ordinary key: both are keys of their own.
    seq.clear();
    keys.push_back(CharKey(kEscape));
    FeedKeyByte(decoder, byte, keys);
    return;
  }
  seq.push_back(static_cast<char>(byte));
  if (!SequenceComplete(seq)) {
    if (seq.size() > 16) seq.clear();  // garbage: never grow without bound
    return;
  }
  const int scan = SequenceScan(seq);
  seq.clear();
  if (scan != 0) keys.push_back(ExtendedKey(scan));
}

void ExpirePendingKey(KeyDecoder& decoder, std::vector<Key>& keys) {
  for (char c : decoder.pending) keys.push_back(CharKey(static_cast<unsigned char>(c)));
  decoder.pending.clear();
}

bool HasPendingKey(const KeyDecoder& decoder) { return !decoder.pending.empty(); }

}  // namespace qbxflash
