/*
 * Feeds terminal bytes one at a time to a KeyDecoder and compares the keys that come out.
 * FeedKeyByte appends finished keys to a vector and holds an unfinished escape sequence in the
 * decoder, where later bytes complete it or ExpirePendingKey gives it up. A table covers whole
 * sequences; two further tests look at what stays pending between bytes.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbxflash {

namespace {

// Expiring at the end stands for the pause after the last byte. Without it a lone escape would
// stay pending and give no key.
std::vector<Key> Decode(const std::string& bytes, bool expireAtEnd = true) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  // Taken as unsigned char so that 0xFF arrives as 255 and not as -1 where char is signed.
  for (unsigned char byte : bytes) FeedKeyByte(decoder, byte, keys);
  if (expireAtEnd) ExpirePendingKey(decoder, keys);
  return keys;
}

Key Ext(int scan) { return Key{KeyKind::Extended, scan}; }
Key Chr(int c) { return Key{KeyKind::Char, c}; }

// The kind is compared as well as the code, because a scan code and a character can have the same
// number and still be different keys.
bool SameKeys(const std::vector<Key>& a, const std::vector<Key>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].code != b[i].code) return false;
  }
  return true;
}

// The bytes are a std::string with its own length, so a case can contain a zero byte.
struct SequenceCase {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

class KeySequences : public testing::TestWithParam<SequenceCase> {};

TEST_P(KeySequences, DecodeToPcKeys) {
  EXPECT_TRUE(SameKeys(Decode(GetParam().bytes), GetParam().keys)) << GetParam().name;
}

// An unknown sequence disappears whole, and the 'x' after "\x1b[99~" is a key again. An LF is
// swallowed only right after a CR; two LFs alone are two keys.
INSTANTIATE_TEST_SUITE_P(
    Terminals, KeySequences,
    testing::Values(
        SequenceCase{"xterm F1", "\x1bOP", {Ext(kScanF1)}},
        SequenceCase{"xterm F2", "\x1bOQ", {Ext(kScanF2)}},
        SequenceCase{"vt220 F1", "\x1b[11~", {Ext(kScanF1)}},
        SequenceCase{"linux console F1", "\x1b[[A", {Ext(kScanF1)}},
        SequenceCase{"linux console F5", "\x1b[[E", {Ext(kScanF5)}},
        SequenceCase{"F5", "\x1b[15~", {Ext(kScanF5)}},
        SequenceCase{"F6 skips 16", "\x1b[17~", {Ext(kScanF6)}},
        SequenceCase{"F10", "\x1b[21~", {Ext(kScanF10)}},
        SequenceCase{"F1 with a modifier", "\x1b[1;2P", {Ext(kScanF1)}},
        SequenceCase{"arrows",
                     "\x1b[A\x1b[D\x1b[C\x1b[B",
                     {Ext(kScanUp), Ext(kScanLeft), Ext(kScanRight), Ext(kScanDown)}},
        SequenceCase{"application arrows", "\x1bOA", {Ext(kScanUp)}},
        SequenceCase{"unknown sequence is dropped", "\x1b[99~x", {Chr('x')}},
        SequenceCase{"lone escape", "\x1b", {Chr(27)}},
        SequenceCase{"escape then a letter", "\x1bq", {Chr(27), Chr('q')}},
        SequenceCase{"escape escape F1", "\x1b\x1bOP", {Chr(27), Ext(kScanF1)}},
        SequenceCase{"CR LF is one Enter", "a\r\nb", {Chr('a'), Chr('\r'), Chr('b')}},
        SequenceCase{"LF alone is Enter", "\n\n", {Chr('\n'), Chr('\n')}},
        SequenceCase{"control bytes pass", std::string("\x03\x7f\0", 3), {Chr(3), Chr(0x7F), Chr(0)}},
        SequenceCase{"high bytes pass", "\xff", {Chr(0xFF)}}));

TEST(KeyDecoder, SequenceSplitOverReadsIsOneKey) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  // Stops in the middle of "\x1b[21~", the sequence for F10. No key may come out yet, not even the
  // escape.
  for (unsigned char byte : std::string("\x1b[2")) FeedKeyByte(decoder, byte, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(HasPendingKey(decoder));
  for (unsigned char byte : std::string("1~")) FeedKeyByte(decoder, byte, keys);
  EXPECT_TRUE(SameKeys(keys, {Ext(kScanF10)}));
  EXPECT_FALSE(HasPendingKey(decoder));
}

TEST(KeyDecoder, EndlessGarbageNeverGrowsThePending) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  FeedKeyByte(decoder, 27, keys);
  FeedKeyByte(decoder, '[', keys);
  // Digits never finish a sequence, so after 1002 bytes the decoder must have let go of most of
  // them.
  for (int i = 0; i < 1000; ++i) FeedKeyByte(decoder, '1', keys);
  EXPECT_LE(decoder.pending.size(), 17U);
}

}  // namespace

}  // namespace qbxflash
