// The report's SHA-256 against the published test vectors, in one piece
// and fed in pieces that cross the 64-byte chunks.
#include "station/sha256.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace qbxflash {

namespace {

// Hashes known messages whole, in slices and from a temporary file, and compares the lowercase hex
// digests. One table feeds the three tests, and two of them pick rows by index. Rows 1 and 3 must
// therefore keep their places.
struct Vector {
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrs"
     "tnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectors) {
  for (const Vector& vector : kVectors) {
    Sha256 hash;
    AddToSha256(hash, vector.message);
    // Only the length is printed on failure, as one message is a million bytes long.
    EXPECT_EQ(vector.digest, Sha256Hex(hash)) << vector.message.size() << " bytes";
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const Vector& vector = kVectors[3];
  // The 112-byte message splits at 63 into 63 and 49 bytes, so the second piece crosses the chunk
  // boundary; 65 crosses it in the first.
  for (const size_t piece : {1, 7, 63, 64, 65}) {
    Sha256 hash;
    for (size_t at = 0; at < vector.message.size(); at += piece)
      AddToSha256(hash, vector.message.substr(at, piece));
    EXPECT_EQ(vector.digest, Sha256Hex(hash)) << piece;
  }
}

TEST(Sha256, OfAFile) {
  // A writable array, because mkstemp replaces the X characters in place.
  char name[] = "/tmp/qbx_sha256_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  { std::ofstream(name) << "abc"; }
  std::string hex;
  std::string why;
  EXPECT_TRUE(FileSha256(name, &hex, &why)) << why;
  EXPECT_EQ(kVectors[1].digest, hex);
  unlink(name);
  // With the name unlinked, the same call must now fail and put the system's error text in why.
  EXPECT_FALSE(FileSha256(name, &hex, &why));
  EXPECT_EQ("No such file or directory", why);
  EXPECT_FALSE(FileSha256("/dev/null", &hex, &why));  // not a regular file
}

}  // namespace

}  // namespace qbxflash
