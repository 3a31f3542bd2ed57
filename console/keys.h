#pragma once

namespace qbxflash {

// A key as the console's key poll reports it: nothing, one character, or an
// extended key (a zero character and the PC scan code).

enum class KeyKind { None, Char, Extended };

struct Key {
  KeyKind kind = KeyKind::None;
  int code = 0;  // the character (0..255) or the scan code
};

constexpr int kScanF1 = 59;
constexpr int kScanF2 = 60;
constexpr int kScanF3 = 61;
constexpr int kScanF4 = 62;
constexpr int kScanF5 = 63;
constexpr int kScanF6 = 64;
constexpr int kScanF7 = 65;
constexpr int kScanF8 = 66;
constexpr int kScanF9 = 67;
constexpr int kScanF10 = 68;
constexpr int kScanUp = 72;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanDown = 80;

inline bool IsExtendedKey(const Key& key, int scan) {
  return key.kind == KeyKind::Extended && key.code == scan;
}

}  // namespace qbxflash
