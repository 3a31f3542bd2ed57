/*
 * Follows a slot through the life of its units: MakeSlot fills it or leaves it empty, UnitFeed
 * gives the unit bytes, RemoveUnit takes it out and InsertUnit puts in the next. State carried
 * from one unit to the next is what the tests look for, in the FLASH, the half-read message, the
 * fault counters and the unit number. With a pattern set, RemoveUnit and FinishSlot also write the
 * unit's FLASH to a numbered file, and both return an empty text for success or the reason for a
 * failure.
 */
#include "sim/unit_slot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/flash_dump.h"
#include "sim/flash_load.h"

namespace qbxsim {
namespace {

const Bytes kReset{0xF1, 0xA5};
const Bytes kHealthyReset{0x91, 0x12, 0x92, 0x04, 0x00};

// The address goes out high byte first: 0x10100 becomes 00 01 01 00. One full page of the fill
// byte follows the eight bytes of the head.
Bytes ProgramBlock(std::uint32_t address, std::uint8_t fill) {
  Bytes bytes{0x57,
              0x3A,
              static_cast<std::uint8_t>(address >> 24),
              static_cast<std::uint8_t>(address >> 16),
              static_cast<std::uint8_t>(address >> 8),
              static_cast<std::uint8_t>(address),
              0x01,
              0x00};
  bytes.insert(bytes.end(), kFlashPageSize, fill);
  return bytes;
}

// Joins the replies into one run of bytes, so the tests do not depend on how the unit splits them.
Bytes Sent(const UnitOutput& out) {
  Bytes all;
  for (const auto& reply : out.replies) all.insert(all.end(), reply.bytes.begin(), reply.bytes.end());
  return all;
}

// Binary mode keeps the line ends as they are in the file. A file that cannot be opened reads as
// an empty text.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removed with all its files when the test's scope ends, also when an ASSERT leaves the test
// early.
struct Folder {
  std::string path;
  Folder() {
    // mkdtemp writes the name it chose over the X's, so this must be an array that can be changed,
    // not a pointer to a literal.
    char name[] = "/tmp/qbxsim-slot-XXXXXX";
    path = ::mkdtemp(name) ? name : "";
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

TEST(UnitFlashPath, NumbersThePattern) {
  EXPECT_EQ(UnitFlashPath("unit%n.s37", 1), "unit1.s37");
  EXPECT_EQ(UnitFlashPath("/tmp/%n/u%n-100%%", 12), "/tmp/12/u12-100%");
}

TEST(CheckEachPattern, WantsTheNumberAndNoOtherEscape) {
  EXPECT_EQ(CheckEachPattern("unit%n.s37"), "");
  // Read from the left: %% is a percent sign, then %n is the number.
  EXPECT_EQ(CheckEachPattern("%%%n"), "");
  EXPECT_NE(CheckEachPattern("unit.s37"), "");
  EXPECT_NE(CheckEachPattern("%%n"), "");  // a % and an n: no number
  EXPECT_NE(CheckEachPattern("u%n%x"), "");
  EXPECT_NE(CheckEachPattern("u%n%"), "");
}

TEST(UnitSlot, StartsWithUnitOneOrEmpty) {
  const UnitSlot full = MakeSlot({}, {}, false);
  EXPECT_TRUE(full.present);
  EXPECT_EQ(full.number, 1u);
  const UnitSlot empty = MakeSlot({}, {}, true);
  EXPECT_FALSE(empty.present);
  // The number counts the units put in so far, so 0 goes with a slot that has had none.
  EXPECT_EQ(empty.number, 0u);
}

// A new unit is switched on afresh: a FLASH as --flash-in gave it, its
// parser at the start of a message, its fault counters at zero.
TEST(UnitSlot, ANewUnitForgetsWhatTheLastOneWasDoing) {
  Flash fresh;
  const std::uint8_t loaded[4] = {1, 2, 3, 4};
  // Four bytes away from the programmed block, so a unit that starts from this FLASH can be told
  // from one that starts blank.
  FlashWrite(fresh, 0x20000, loaded, sizeof loaded);
  UnitFaults faults;
  faults.silentAfter = 1;
  UnitSlot slot = MakeSlot(faults, fresh, false);
  UnitOutput out;
  UnitFeed(slot.unit, ProgramBlock(0x10000, 0xAA), out);
  UnitFeed(slot.unit, Bytes{0x57, 0x3A, 0x00}, out);  // the second block, cut short
  EXPECT_EQ(RemoveUnit(slot), "");
  EXPECT_FALSE(slot.present);
  // Taking a unit out clears only present; its FLASH stays readable until the next insertion.
  EXPECT_EQ(slot.unit.flash.pages.count(0x10000), 1u);  // --flash-out's last unit

  InsertUnit(slot);
  EXPECT_TRUE(slot.present);
  EXPECT_EQ(slot.number, 2u);
  // Compared as S-records, the whole contents count: the block at 0x10000 must be gone and the
  // four loaded bytes back.
  EXPECT_EQ(FlashSRecords(slot.unit.flash), FlashSRecords(fresh));
  out = {};
  UnitFeed(slot.unit, kReset, out);  // heard as a new message, not as the cut block's rest
  EXPECT_EQ(Sent(out), kHealthyReset);
  out = {};
  UnitFeed(slot.unit, ProgramBlock(0x10000, 0xBB), out);  // silent only after one block again
  EXPECT_EQ(Sent(out), (Bytes{0x61, 0x3A}));
}

TEST(UnitSlot, AnInsertedUnitMayHaveFaultsOfItsOwn) {
  UnitSlot slot = MakeSlot({}, {}, true);
  // These replace the slot's faults for this one unit and are not kept for later ones.
  UnitFaults own;
  own.resetReply = {};
  InsertUnit(slot, own);
  UnitOutput out;
  UnitFeed(slot.unit, kReset, out);
  EXPECT_TRUE(Sent(out).empty());
  RemoveUnit(slot);
  InsertUnit(slot);  // the slot's own faults again
  out = {};
  UnitFeed(slot.unit, kReset, out);
  EXPECT_EQ(Sent(out), kHealthyReset);
}

// Each unit's file holds that unit's FLASH as --flash-out writes it; the one
// still in the slot is written when qbxsim stops.
TEST(UnitSlot, EachUnitLeavesItsOwnFile) {
  const Folder folder;
  UnitSlot slot = MakeSlot({}, {}, false);
  slot.eachPattern = folder.File("unit%n.s37");
  UnitOutput out;
  UnitFeed(slot.unit, ProgramBlock(0x10000, 0x11), out);
  // Taken before the removal, as the text that the file must match byte for byte.
  const std::string first = FlashSRecords(slot.unit.flash);
  ASSERT_EQ(RemoveUnit(slot), "");
  EXPECT_EQ(FileText(folder.File("unit1.s37")), first);
  InsertUnit(slot);
  // Inserting a unit creates no file; it is written when the unit leaves or the slot is finished.
  EXPECT_EQ(::access(folder.File("unit2.s37").c_str(), F_OK), -1);
  UnitFeed(slot.unit, ProgramBlock(0x10100, 0x22), out);
  ASSERT_EQ(FinishSlot(slot), "");
  Flash second;
  ASSERT_EQ(LoadFlashFile(folder.File("unit2.s37"), second), "");
  // Each unit programs a different page, so a page of unit 1 in this file would mean that its
  // FLASH had been carried over.
  EXPECT_EQ(second.pages.count(0x10000), 0u);
  EXPECT_EQ(second.pages.count(0x10100), 1u);
  EXPECT_EQ(FileText(folder.File("unit1.s37")), first);
  // FinishSlot wrote the file but left the unit in place, so it can still be removed.
  ASSERT_EQ(RemoveUnit(slot), "");
  EXPECT_EQ(FinishSlot(slot), "");  // the slot is empty: nothing more to write
}

TEST(UnitSlot, TheFlashInFileIsNotWrittenOver) {
  const Folder folder;
  // The input has the very name that the pattern gives for unit 1.
  const std::string input = folder.File("unit1.s37");
  const std::string text = "S70500000000FA\r\n";
  std::ofstream(input, std::ios::binary) << text;
  UnitSlot slot = MakeSlot({}, {}, false);
  slot.eachPattern = folder.File("unit%n.s37");
  slot.inputPath = input;
  UnitOutput out;
  UnitFeed(slot.unit, ProgramBlock(0x10000, 0x11), out);
  const std::string error = RemoveUnit(slot);
  EXPECT_NE(error.find("--flash-in"), std::string::npos) << error;
  // The refusal concerns the file alone: the unit is out of the slot all the same.
  EXPECT_FALSE(slot.present);
  EXPECT_EQ(FileText(input), text);
}

TEST(UnitSlot, AFileThatCannotBeWrittenIsTold) {
  UnitSlot slot = MakeSlot({}, {}, false);
  slot.eachPattern = "/nonexistent-folder/unit%n.s37";
  // The message names the path with the number filled in, not the pattern.
  EXPECT_NE(RemoveUnit(slot).find("/nonexistent-folder/unit1.s37"), std::string::npos);
  EXPECT_FALSE(slot.present);
}

}  // namespace
}  // namespace qbxsim
