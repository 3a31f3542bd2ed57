// ELF files as a build leaves them, programmed, checked and prepared end
// to end: programs built with gcc and a linker script here and now, and
// files of the other classes and byte order written byte by byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/station_session.h"
#include "tests/support/elf_builder.h"

namespace {

namespace eb = qbxflash::elf_builder;
using e2e::BlockMap;
using e2e::Bytes;
using testing::HasSubstr;

// Code and constants run where they are programmed; initialised data runs
// from RAM and is programmed after the code (AT>), where the start-up
// copies it from.
constexpr char kProgram[] = R"(
struct State { int counter; char table[40]; };
struct State state = {0x12345678, {1, 2, 3, 4, 5, 6, 7, 8}};
const char banner[] = "QBX-305 firmware";
int scratch[32];
void _start(void) { scratch[0] = state.counter + state.table[3] + banner[0]; for (;;) {} }
)";
constexpr char kScript[] = R"(
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
ENTRY(_start)
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data*) } > RAM AT> FLASH
  .bss : { *(.bss*) *(COMMON) } > RAM
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
)";

bool HaveGcc() {
  return std::system("command -v gcc >/dev/null 2>&1 && command -v objcopy >/dev/null 2>&1") == 0;
}

// FW.ELF built with the flags given (-m32, -m64), and objcopy's FW.S19 of it.
testing::AssertionResult BuildProgram(const e2e::TempDir& dir, const std::string& flags) {
  dir.Write("fw.c", kProgram);
  dir.Write("fw.ld", kScript);
  return e2e::Shell(
      "cd '" + dir.path + "' && gcc " + flags +
      " -Os -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -nostdlib -static -no-pie"
      " -Wl,--build-id=none -Wl,-T,fw.ld -o FW.ELF fw.c 2>/dev/null && objcopy -O srec FW.ELF FW.S19");
}

Bytes Slice(const BlockMap& flash, uint32_t address, size_t count) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    const auto block = flash.find(at & ~0xFFu);
    bytes.push_back(block == flash.end() ? 0xFF : block->second[at & 0xFF]);
  }
  return bytes;
}

// The physical address .data is programmed at, from readelf.
uint32_t DataLoadAddress(const e2e::TempDir& dir) {
  const std::string out = dir.File("data.txt");
  EXPECT_TRUE(e2e::Shell("cd '" + dir.path +
                         "' && objdump -h FW.ELF | awk '$2 == \".data\" { print $5 }' > data.txt"));
  return static_cast<uint32_t>(std::stoul(dir.Read("data.txt"), nullptr, 16));
}

// write programs what objcopy's S-records of the ELF program, the
// initialised data at its load address; prepare writes the same file of
// either.
TEST(ElfFirmwareTest, DataLoadedAtOneAddressAndRunAtAnotherProgramsWhatObjcopyGives) {
  if (!HaveGcc()) GTEST_SKIP() << "gcc and objcopy are needed to build the program (Debian gcc, binutils)";
  for (const std::string flags : {"-m64", "-m32"}) {
    SCOPED_TRACE(flags);
    e2e::StationSession unit;
    if (!BuildProgram(unit.dir, flags)) {
      if (flags == "-m32") GTEST_SKIP() << "gcc -m32 does not build here (Debian gcc-multilib)";
      FAIL() << "gcc did not build the program";
    }
    const uint32_t data = DataLoadAddress(unit.dir);
    ASSERT_TRUE(unit.Start());
    const e2e::ScriptedRun run = unit.Run({"write", "FW.ELF"});
    EXPECT_EQ(0, run.status) << run.errors;
    const BlockMap flash = unit.Flash();
    EXPECT_EQ(e2e::RecordBlocks(unit.dir.Read("FW.S19")), flash);
    EXPECT_EQ((Bytes{0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4}), Slice(flash, data, 8));

    EXPECT_EQ(0, e2e::RunScripted(unit.dir, {"prepare", "FW.ELF", "FROMELF.S19"}, "").status);
    EXPECT_EQ(0, e2e::RunScripted(unit.dir, {"prepare", "FW.S19", "FROMSREC.S19"}, "").status);
    EXPECT_FALSE(unit.dir.Read("FROMELF.S19").empty());
    EXPECT_EQ(unit.dir.Read("FROMSREC.S19"), unit.dir.Read("FROMELF.S19"));

    const e2e::ScriptedRun check = e2e::RunScripted(unit.dir, {"check", "FW.ELF"}, "");
    EXPECT_EQ(0, check.status) << check.output;
    EXPECT_THAT(check.output, HasSubstr("FW.ELF: segment 2: LOAD, offset "));
    EXPECT_THAT(check.output, testing::ContainsRegex("virtual 0x20000000, 0x[0-9A-F]+ bytes in the file, "
                                                     "0x[0-9A-F]+ in memory, RW-; sent at 0x8"));
    EXPECT_THAT(check.output, HasSubstr("FW.ELF: write sends 1 block at 0x8000000-0x80000FF\n"));
  }
}

// Files of every class and byte order, written byte by byte: each segment
// programmed at its physical address, across blocks.
TEST(ElfFirmwareTest, EveryClassAndByteOrderIsProgrammed) {
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? "-bit big-endian" : "-bit little-endian"));
      e2e::StationSession unit;
      const Bytes code = e2e::RandomBytes(600, 3);
      const Bytes data = e2e::RandomBytes(20, 4);
      eb::Layout layout{wide, big, 0x10000, {}};
      layout.segments.push_back({0x10000, 0x10000, std::string(code.begin(), code.end())});
      layout.segments.push_back(
          {0x10258, 0x20000000, std::string(data.begin(), data.end()), eb::kLoad, eb::kReadWrite, 64});
      unit.dir.Write("FW.ELF", eb::Build(layout));
      ASSERT_TRUE(unit.Start());
      const e2e::ScriptedRun run = unit.Run({"write", "FW.ELF"});
      EXPECT_EQ(0, run.status) << run.errors;
      EXPECT_EQ(e2e::ExpectedBlocks({{0x10000, code, ""}, {0x10258, data, ""}}), unit.Flash());
    }
  }
}

// Files that give nothing to program, or two values for one byte: check
// says why and prepare writes nothing, as for records that overlap.
TEST(ElfFirmwareTest, FilesWithoutLoadableDataOrWithOverlappingSegmentsAreRefused) {
  const struct {
    const char* name;
    eb::Layout layout;
    std::string finding;
  } cases[] = {
      {"NoLoadableData",
       {true, false, 0, {{0, 0, "NOTE", eb::kNote}, {0x100, 0x20000000, "", eb::kLoad, eb::kReadWrite, 64}}},
       "FW.ELF: the file holds no loadable data: no LOAD segment has bytes in the file"},
      {"Overlapping",
       {false, false, 0, {{0x100, 0x100, "ABCDEFGH"}, {0x104, 0x104, "EFxy"}}},
       "FW.ELF:2: this segment gives 2 bytes from 0x106 on other values than segment 1: 0x78 at 0x106, "
       "segment 1 gave 0x47 there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.Write("FW.ELF", eb::Build(c.layout));
    const e2e::ScriptedRun check = e2e::RunScripted(dir, {"check", "FW.ELF"}, "");
    EXPECT_EQ(1, check.status);
    EXPECT_THAT(check.output, HasSubstr(c.finding + "\n"));
    const e2e::ScriptedRun prepare = e2e::RunScripted(dir, {"prepare", "FW.ELF", "OUT.S19"}, "");
    EXPECT_EQ(1, prepare.status);
    EXPECT_THAT(prepare.errors, HasSubstr("OUT.S19 is not written"));
    EXPECT_EQ("", dir.Read("OUT.S19"));
  }
}

// write refuses a file without loadable data before it opens the port.
TEST(ElfFirmwareTest, WriteSendsNothingOfAFileWithoutLoadableData) {
  e2e::TempDir dir;
  dir.Write("FW.ELF", eb::Build({false, true, 0, {{0x100, 0x100, "", eb::kLoad, eb::kReadWrite, 64}}}));
  const e2e::ScriptedRun write = e2e::RunScripted(dir, {"write", "FW.ELF", "--port", dir.File("none")}, "");
  EXPECT_EQ(2, write.status);
  EXPECT_THAT(write.errors,
              HasSubstr("FW.ELF: the file holds no loadable data: no LOAD segment has bytes in the "
                        "file\n"));
  EXPECT_THAT(write.errors, HasSubstr("FW.ELF is not sound: nothing is sent to the unit"));
  EXPECT_THAT(write.errors, testing::Not(HasSubstr("none")));
}

// write takes overlapping segments as it takes overlapping records: the
// later one's bytes are programmed.
TEST(ElfFirmwareTest, WriteProgramsTheLaterOfOverlappingSegments) {
  e2e::StationSession unit;
  unit.dir.Write("FW.ELF",
                 eb::Build({false, false, 0, {{0x100, 0x100, "ABCDEFGH"}, {0x104, 0x104, "EFxy"}}}));
  ASSERT_TRUE(unit.Start());
  const e2e::ScriptedRun write = unit.Run({"write", "FW.ELF"});
  EXPECT_EQ(0, write.status) << write.errors;
  EXPECT_EQ(e2e::ExpectedBlocks({{0x100, Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'x', 'y'}, ""}}), unit.Flash());
}

}  // namespace
