/*
 * Checks that loading a firmware file gives the right format, verdict, finding lines, block
 * layout, size and digest, in S-record and Intel HEX alike. Contents are built in memory, written
 * through a temporary directory and loaded from disk, and the result is compared field by field
 * with what the test worked out itself. Later tests give objcopy the same data for both formats
 * and compare the two layouts. Those tests skip themselves when objcopy or the real firmware file
 * is absent, so a run without them still passes.
 */
#include "image/firmware_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "tests/unit/firmware_test_support.h"
#include "tests/unit/intel_hex_records.h"

namespace qbxflash {

namespace {

using firmware_test::Pattern;
using firmware_test::Record;
using hex_test::Described;
using hex_test::HexData;
using hex_test::HexRecord;
using hex_test::kHexEndRecord;

// A directory of its own for a test's files, removed with them.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal. If it fails, path_ stays empty and the destructor removes nothing.
    char name[] = "/tmp/qbx_image_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string Write(const std::string& name, const std::string& contents) const {
    std::string path = path_ + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the caller gets the path. Binary mode keeps CR LF as given, and a second
    // write under the same name replaces the first.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Hashes the contents held in memory, so the expected digest does not come from reading the file
// back. Since it relies on the project's own SHA-256 code, the test on "abc" below ties that code
// to a published value.
std::string DigestOf(const std::string& contents) {
  Sha256 hash = MakeSha256();
  UpdateSha256(hash, contents.data(), contents.size());
  return Sha256Text(FinishSha256(hash));
}

// The finding lines without the path that begins each: ":2: checksum ...".
std::string Unnamed(const std::vector<std::string>& lines, const std::string& path) {
  // Only a path at the very start of a line is cut off. A line without it is marked NOT NAMED,
  // which makes the caller's comparison fail instead of hiding the missing name.
  std::string text;
  for (const std::string& line : lines) {
    text += (text.empty() ? "" : "\n") +
            (line.rfind(path, 0) == 0 ? line.substr(path.size()) : "NOT NAMED " + line);
  }
  return text;
}

// One file and all that loading it must give. In the table below, sound is false exactly where
// findings is not empty.
struct LoadCase {
  const char* name;
  std::string contents;
  const char* format;
  bool sound;
  const char* findings;  // the lines, unnamed
  const char* layout;    // as Described gives it
};

// Count 03 and address 0000 add up to 03, and the checksum is FF - 03 = FC.
const std::string kS9 = "S9030000FC\r\n";

TEST(FirmwareImageTest, LoadsEitherFormatAndSaysWhatIsUnsound) {
  // In the bad checksum case 04+02+00+AA is B0, so the right checksum is FF - B0 = 4F and not 50;
  // the byte AA is still laid out at 200, and only the verdict refuses the file. A finding about
  // the whole file comes before those about single lines. An empty file counts as S-record.
  const LoadCase cases[] = {
      {"S-record", Record("S1", 0x0100, {1, 2}) + kS9, "S-record", true, "", "1 blocks 100:0102 entry 0"},
      {"Intel HEX", HexData(0x0100, {1, 2}) + kHexEndRecord, "Intel HEX", true, "",
       "1 blocks 100:0102 entry 0"},
      {"S-record with a bad checksum", Record("S1", 0x0100, {1}) + "S1040200AA50\r\n", "S-record", false,
       ":2: checksum mismatch: the record gives 50, its bytes call for 4F; the file is refused",
       "2 blocks 100:01 200:AA entry 0"},
      {"Intel HEX with a line that is not a record", HexData(0x0100, {1}) + "S1040200AA4F\r\n", "Intel HEX",
       false, ":2: not an Intel HEX record: the line begins with 'S'", "1 blocks 100:01 entry 0"},
      {"an empty file", "", "S-record", false, ": the file holds no data to program", "0 blocks entry 0"},
      {"Intel HEX without data", kHexEndRecord, "Intel HEX", false, ": the file holds no data to program",
       "0 blocks entry 0"},
      {"no data, and a bad line", "x\r\n", "S-record", false,
       ": the file holds no data to program\n:1: not an S-record: the line begins with 'x'",
       "0 blocks entry 0"},
      {"bytes after a Ctrl-Z", Record("S1", 0x0100, {1}) + "\x1A" + std::string(5000, 'z'), "S-record", true,
       "", "1 blocks 100:01 entry 0"},
  };
  TempDir dir;
  for (const LoadCase& c : cases) {
    const std::string path = dir.Write("image", c.contents);
    FirmwareImage image;
    // A line from before the call must be gone afterwards: if it stayed, Unnamed would show it as
    // NOT NAMED.
    std::vector<std::string> lines = {"left over"};
    std::string error;
    // True means that the file was read, not that it is fit to use; the unsound cases return true
    // as well, and image.sound tells them apart.
    ASSERT_TRUE(LoadFirmwareImage(path, &image, &lines, &error)) << c.name << ": " << error;
    EXPECT_EQ(image.format, c.format) << c.name;
    EXPECT_EQ(image.sound, c.sound) << c.name;
    EXPECT_EQ(Unnamed(lines, path), c.findings) << c.name;
    EXPECT_EQ(Described(image.layout), c.layout) << c.name;
    // The size and the digest cover the whole file, including the 5000 characters after the Ctrl-Z
    // that the layout leaves out.
    EXPECT_EQ(image.fileBytes, c.contents.size()) << c.name;
    EXPECT_EQ(image.sha256, DigestOf(c.contents)) << c.name;
  }
}

TEST(FirmwareImageTest, TheDigestIsTheFilesAsSha256sumWritesIt) {
  TempDir dir;
  const std::string path = dir.Write("abc.s19", "abc");
  FirmwareImage image;
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(LoadFirmwareImage(path, &image, &lines, &error));
  EXPECT_EQ(image.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FirmwareImageTest, AFileThatCannotBeReadGivesTheSystemsReason) {
  TempDir dir;
  const struct {
    std::string path;
    // On Linux a directory can be opened for reading and fails only when it is read, so the two
    // cases fail at different steps.
    const char* why;
  } cases[] = {{dir.Path() + "/missing", "No such file or directory"}, {dir.Path(), "Is a directory"}};
  for (const auto& c : cases) {
    FirmwareImage image;
    // A mark to show that a failed load leaves the caller's image as it was.
    image.format = "untouched";
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(LoadFirmwareImage(c.path, &image, &lines, &error));
    EXPECT_EQ(error, c.why);
    EXPECT_EQ(image.format, "untouched");
  }
}

// The same records, overlapping and out of order, in either format: the
// later record's bytes in the same blocks.
TEST(FirmwareImageTest, TheLaterRecordWinsInEitherFormat) {
  // The bytes at 10210 start as 01 02 03, the record at 10211 makes them 01 09 03, and the last
  // one 07 09 03. The block at 10100 comes first in the layout though its record came second.
  const std::string srec = Record("S2", 0x010210, {1, 2, 3}) + Record("S2", 0x010100, {4}) +
                           Record("S2", 0x010211, {9}) + Record("S2", 0x010210, {7}) + "S804010000FA\r\n";
  // The 04 record gives the upper half of the addresses after it: 0001 and 0210 make 10210. The 05
  // record holds the entry address, as the S8 record does above.
  const std::string hex = HexRecord(0x04, 0, {0x00, 0x01}) + HexData(0x0210, {1, 2, 3}) +
                          HexData(0x0100, {4}) + HexData(0x0211, {9}) + HexData(0x0210, {7}) +
                          HexRecord(0x05, 0, {0x00, 0x01, 0x00, 0x00}) + kHexEndRecord;
  TempDir dir;
  for (const std::string& contents : {srec, hex}) {
    FirmwareImage image;
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(LoadFirmwareImage(dir.Write("image", contents), &image, &lines, &error));
    EXPECT_TRUE(image.sound) << image.format;
    EXPECT_EQ(Described(image.layout), "2 blocks 10100:04 10210:070903 entry 10000") << image.format;
  }
}

bool HaveObjcopy() { return std::system("command -v objcopy >/dev/null 2>&1") == 0; }

FirmwareImage Loaded(const std::string& path) {
  FirmwareImage image;
  std::vector<std::string> lines;
  std::string error;
  // ASSERT_TRUE cannot be used in a function that returns a value, so after a failure the image is
  // still returned. Callers must check that there are blocks before they touch the first one.
  EXPECT_TRUE(LoadFirmwareImage(path, &image, &lines, &error)) << path << ": " << error;
  EXPECT_TRUE(image.sound) << path << (lines.empty() ? "" : ": " + lines[0]);
  return image;
}

::testing::AssertionResult SameLayout(const BlockLayout& a, const BlockLayout& b) {
  // The counts must agree before the loop, which uses a's index on b.
  if (a.blocks.size() != b.blocks.size()) {
    return ::testing::AssertionFailure() << a.blocks.size() << " blocks against " << b.blocks.size();
  }
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    // Whole blocks are compared, so bytes that no record gave must match too.
    if (a.blocks[i].startAddress != b.blocks[i].startAddress || a.blocks[i].bytes != b.blocks[i].bytes) {
      return ::testing::AssertionFailure() << "block " << i << " differs";
    }
  }
  if (a.entryAddress != b.entryAddress) return ::testing::AssertionFailure() << "the entry addresses differ";
  return ::testing::AssertionSuccess();
}

// objcopy writes 02 records below 1 MiB, 04 records above it, and splits
// records at 64 KiB: the Intel HEX file of a binary lays out as its
// S-record file does, every byte where the binary has it.
TEST(FirmwareImageTest, ObjcopysIntelHexAndSRecordsOfABinaryLayOutTheSame) {
  if (!HaveObjcopy()) GTEST_SKIP() << "objcopy (Debian package binutils) is not installed";
  TempDir dir;
  // 70000 bytes are more than 64 KiB, so the data crosses a 64 KiB boundary wherever it starts.
  const std::vector<uint8_t> bytes = Pattern(70000, 3);
  const std::string binary = dir.Write("fw.bin", std::string(bytes.begin(), bytes.end()));
  // The start of memory, an address that is not at a block's start, and one 128 bytes below a 64
  // KiB boundary.
  for (const uint32_t at : {0x0u, 0x12345u, 0x0800FF80u}) {
    // The text ends with an opened quote, which the output path and the closing quote of each
    // command complete. Changing the addresses moves the start address as well, so a start of 4
    // ends up as at + 4.
    const std::string change = " --change-addresses " + std::to_string(at) + " --set-start 4 '" + binary +
                               "' '";
    ASSERT_EQ(std::system(("objcopy -I binary -O ihex" + change + dir.Path() + "/fw.hex'").c_str()), 0);
    ASSERT_EQ(std::system(("objcopy -I binary -O srec" + change + dir.Path() + "/fw.srec'").c_str()), 0);
    const FirmwareImage hex = Loaded(dir.Path() + "/fw.hex");
    const FirmwareImage srec = Loaded(dir.Path() + "/fw.srec");
    EXPECT_EQ(hex.format, "Intel HEX");
    EXPECT_EQ(srec.format, "S-record");
    EXPECT_TRUE(SameLayout(hex.layout, srec.layout)) << "at " << at;
    EXPECT_EQ(hex.layout.entryAddress, at + 4);
    ASSERT_FALSE(hex.layout.blocks.empty());
    const BlockBuffer& first = hex.layout.blocks.front();
    // Where the binary's first byte lies in its block: for 12345 in a block that starts at 12300
    // it is 45 hex. The data has no gaps, so block 200 holds byte 200 * 256 at the same offset.
    const uint32_t into = at - first.startAddress;
    EXPECT_EQ(first.bytes[into], bytes[0]) << "at " << at;
    EXPECT_EQ(hex.layout.blocks[200].bytes[into], bytes[200 * 256]) << "at " << at;
  }
}

std::string RealFiles() {
  std::string root = __FILE__;
  // Each round cuts the last part of the path, first the file name, then unit, then tests, which
  // leaves the root of the checkout.
  for (int i = 0; i < 3; ++i) root = root.substr(0, root.rfind('/'));
  return root + "/../shared/realfiles";
}

// A file nobody on this project wrote (STM32, GNU objcopy, S3 records), and
// objcopy's Intel HEX of it.
TEST(FirmwareImageTest, ARealFileAndItsIntelHex) {
  const std::string path = RealFiles() + "/11-nemuisan_STM32Primer2_GNSS_Tracker-main.s19";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    GTEST_SKIP() << "the real firmware files are expected in ../shared/realfiles beside the checkout, "
                    "and "
                 << path << " is not there";
  }
  const FirmwareImage image = Loaded(path);
  EXPECT_EQ(image.format, "S-record");
  // The size and digest make sure that it is this very file, for which the block addresses below
  // were noted.
  EXPECT_EQ(image.fileBytes, 112168u);
  EXPECT_EQ(image.sha256, "2e03089df3d9e2dcfb98ea5515b60381edc34877c8472570c3d3f8c3b9639b25");
  ASSERT_FALSE(image.layout.blocks.empty());
  EXPECT_EQ(image.layout.blocks.front().startAddress, 0x08000000u);
  EXPECT_EQ(image.layout.blocks.back().startAddress, 0x08009500u);
  // The checks above have already run by now; a failure among them still counts when the rest is
  // skipped.
  if (!HaveObjcopy()) GTEST_SKIP() << "objcopy (Debian package binutils) is not installed";
  TempDir dir;
  ASSERT_EQ(std::system(("objcopy -I srec -O ihex '" + path + "' '" + dir.Path() + "/main.hex'").c_str()), 0);
  const FirmwareImage hex = Loaded(dir.Path() + "/main.hex");
  EXPECT_EQ(hex.format, "Intel HEX");
  EXPECT_TRUE(SameLayout(hex.layout, image.layout));
}

}  // namespace

}  // namespace qbxflash
