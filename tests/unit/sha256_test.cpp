#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qbxflash {

namespace {

std::string Digest(const std::string& message) {
  Sha256 hash = MakeSha256();
  UpdateSha256(hash, message.data(), message.size());
  return Sha256Text(FinishSha256(hash));
}

struct VectorCase {
  const char* name;
  std::string message;
  const char* digest;
};

// The FIPS 180-4 examples, and lengths either side of where the padding
// needs a second block (55/56) and of a whole block (63/64/65).
TEST(Sha256Test, StandardVectorsAndPaddingBoundaries) {
  const VectorCase cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"55 a", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"119 a", std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {"120 a", std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  for (const VectorCase& c : cases) EXPECT_EQ(Digest(c.message), c.digest) << c.name;
}

// Fed in pieces that start and end anywhere in a block: the same digest as
// fed at once.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + i / 13);
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    Sha256 hash = MakeSha256();
    for (size_t at = 0; at < message.size(); at += piece) {
      UpdateSha256(hash, message.data() + at, std::min(piece, message.size() - at));
    }
    EXPECT_EQ(Sha256Text(FinishSha256(hash)), Digest(message)) << "pieces of " << piece;
  }
}

}  // namespace

}  // namespace qbxflash
