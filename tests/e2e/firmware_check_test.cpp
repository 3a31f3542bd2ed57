// The firmware file steps end to end: qbxflash --check and --prepare on
// files made by srec_cat and objcopy as firmware engineers make them, every
// prepared file programmed through qbxsim by the interactive run; the
// report on standard error in a real run; firmware names found ignoring
// case.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "formats/record_encoder.h"

namespace {

using e2e::Bytes;
using testing::HasSubstr;
using testing::Not;

// The finding texts in the tables and the shell commands spell this name out ("IN.S19:1: ..."), so
// a new value here has to be carried into them as well.
const char kIn[] = "IN.S19";
const char kOut[] = "OUT.S19";  // the operator's answer "out" opens it

// The C++ standard fixes the sequence mt19937 gives for a seed, so the same seed yields the same
// bytes on each machine. Only the low 8 bits of each 32-bit output are kept.
Bytes RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// std::system gives 0 only when the shell ran and the command ended with status 0. A pipeline or a
// list joined by && therefore counts by its final status, and the failure text carries the command
// so that it can be repeated by hand.
testing::AssertionResult Shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "failed: " << command;
}

// Binaries of random bytes at the given addresses, as srec_cat's input.
std::string Parts(const e2e::TempDir& dir, const std::vector<std::pair<uint32_t, size_t>>& parts) {
  std::string inputs;
  // The counter lives as long as the process, so two calls for the same directory never share a
  // file name, as when one command needs two sets of parts. It also means that the bytes of a case
  // depend on how many parts were made before it.
  static unsigned seed = 1;
  for (const auto& [address, size] : parts) {
    // The name is built before seed++ on the next line, so part7.bin holds the bytes of seed 7.
    const std::string name = "part" + std::to_string(seed) + ".bin";
    const Bytes data = RandomBytes(size, seed++);
    dir.Write(name, std::string(data.begin(), data.end()));
    char offset[32];
    std::snprintf(offset, sizeof offset, " -offset 0x%X", address);
    // Each input starts with a space, so the result can follow "srec_cat" directly. The names are
    // relative: the command must run inside dir.
    inputs += " " + name + " -binary" + offset;
  }
  return inputs;
}

// 256-byte blocks from S-records that srec_cat wrote as S3 with 16 bytes a
// record, or from qbxsim's FLASH dump; 0xFF where no data went.
std::map<uint32_t, Bytes> Blocks(const std::string& records) {
  std::map<uint32_t, Bytes> blocks;
  size_t from = 0;
  while (from < records.size()) {
    size_t end = records.find('\n', from);
    // A last line without a line end is still read.
    if (end == std::string::npos) end = records.size();
    const std::string line = records.substr(from, end - from);
    from = end + 1;
    // Only S3 records carry data in these two sources; a header or end record is passed over.
    if (line.rfind("S3", 0) != 0) continue;
    // The count covers 4 address bytes, the data and 1 checksum byte, hence count - 5 data bytes:
    // S315 has 0x15 = 21, so 16 data bytes. The data begin at character 12, after the type (2),
    // the count (2) and the address (8).
    const int count = std::stoi(line.substr(2, 2), nullptr, 16);
    const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(4, 8), nullptr, 16));
    for (int i = 0; i < count - 5; ++i) {
      const uint32_t at = address + static_cast<uint32_t>(i);
      // The block is looked up anew for each byte, so a record may cross a block boundary. Address
      // 0x1004F goes to offset 0x4F of block 0x10000. try_emplace fills with 0xFF only when the
      // block is new and leaves bytes already stored alone.
      Bytes& block = blocks.try_emplace(at & ~0xFFu, Bytes(256, 0xFF)).first->second;
      block[at & 0xFF] = static_cast<uint8_t>(
          std::stoi(line.substr(12 + 2 * static_cast<size_t>(i), 2), nullptr, 16));
    }
  }
  return blocks;
}

// What srec_cat reads from the file, padded to whole blocks.
std::map<uint32_t, Bytes> SrecCatReading(const e2e::TempDir& dir, const std::string& file) {
  // -address-length=4 forces S3 records, the only type Blocks takes. srec_cat thus serves as a
  // second reader of the file, independent of qbxflash's own parser.
  const std::string command = "cd '" + dir.path + "' && srec_cat '" + file +
                              "' -o reading.s37 -Motorola -address-length=4 -obs=16 "
                              "-disable=header -disable=data-count -disable=exec-start-address 2>/dev/null";
  EXPECT_TRUE(Shell(command));
  return Blocks(dir.Read("reading.s37"));
}

// The interactive run programs file into qbxsim; the FLASH afterwards.
std::map<uint32_t, Bytes> ProgramThroughTheRun(const e2e::TempDir& dir, const std::string& answer) {
  e2e::Sim sim;
  e2e::Console qbx;
  // The simulator starts first because qbxflash needs its device name for --com.
  EXPECT_TRUE(sim.Start(dir, {"--flash-out", dir.File("flash.s37")}));
  EXPECT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  EXPECT_TRUE(e2e::GoToUnitOn(qbx, answer));
  // Answers the unit-on prompt, "Press <C> to continue", at which GoToUnitOn leaves the run.
  qbx.Send("c");
  EXPECT_TRUE(qbx.WaitFor("Program terminated.\n"));
  EXPECT_EQ(0, qbx.WaitExit());
  EXPECT_EQ(0, sim.WaitExit());
  const std::string transcript = qbx.Transcript();
  // The exit status alone would not do: a run the operator quits at the unit-on prompt also ends
  // with 0 and programs nothing. The transcript must be free of the messages of a run that went
  // wrong.
  EXPECT_THAT(transcript, Not(HasSubstr("Error")));
  EXPECT_THAT(transcript, Not(HasSubstr("Unexpected")));
  EXPECT_THAT(transcript, Not(HasSubstr("not valid")));
  EXPECT_EQ("", qbx.Stderr()) << "a file the run programs as intended gets no report";
  // Read only after sim.WaitExit, so the simulator can no longer be writing its dump.
  return Blocks(dir.Read("flash.s37"));
}

// Every line but the first char of each turned to lower case.
std::string LowerCaseDigits(const std::string& text) {
  std::string lowered = text;
  bool lineStart = true;
  for (char& c : lowered) {
    // Only A to F change; the decimal digits, CR and LF stay as they are, so the file keeps its
    // length and its layout.
    if (!lineStart && c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    lineStart = c == '\n';
  }
  return lowered;
}

// The character at column of line (both from 1) changed by change.
std::string ChangeAt(const std::string& text, int line, size_t column,
                     const std::function<char(char)>& change) {
  // Each pass steps over one line end, so after line - 1 passes at is the index where the line
  // starts. The text must have that many lines.
  size_t at = 0;
  for (int l = 1; l < line; ++l) at = text.find('\n', at) + 1;
  std::string changed = text;
  changed[at + column - 1] = change(changed[at + column - 1]);
  return changed;
}

// Overwrites the character just before the CR, which in an S-record is the second digit of the
// checksum. The line must end in CR LF.
std::string LastCharOfLine(const std::string& text, int line, char value) {
  size_t at = 0;
  for (int l = 1; l < line; ++l) at = text.find('\n', at) + 1;
  size_t end = text.find('\r', at);
  std::string changed = text;
  changed[end - 1] = value;
  return changed;
}

// Each option removes something the run cannot take: LF line ends, the S0 header and the S5 count
// record. A file of one block-aligned stretch made with them passes --check with status 0, as the
// CrLfClean case shows. The leading space lets the text follow a file name.
const char kCrLfClean[] = " -CRLF -disable=header -disable=data-count -execution-start-address=0";

// One input file with what --check and --prepare must make of it. name labels failures through
// SCOPED_TRACE.
struct FileCase {
  const char* name;
  std::string make;                              // the shell command that writes IN.S19
  std::function<std::string(std::string)> edit;  // applied to IN.S19 afterwards, if set
  // 0 also demands that --check print its two summary lines and nothing more; any other status
  // demands further lines.
  int checkStatus;
  // Compared as beginnings of lines, so an entry may stop where the rest of the message does not
  // matter or is not known beforehand.
  std::vector<std::string> findings;  // lines --check must print
  // 0 means that the prepared file is checked again and programmed; otherwise nothing may have
  // been written to OUT.S19.
  int prepareStatus;
};

// Building the list writes the part files into dir as a side effect, so the commands work only in
// the directory the list was built for. Each call makes new parts with other names and bytes; the
// order of the cases stays the same.
std::vector<FileCase> FileCases(const e2e::TempDir& dir) {
  // 1000 bytes at 32 a record make 32 data records, the last with 8 bytes. The address 0x10000
  // does not fit 16 bits, so they are S2 records of 76 characters, 78 with CR LF.
  const std::string oneStretch = "srec_cat" + Parts(dir, {{0x10000, 1000}}) + " -o IN.S19";
  // "srec_cat " is 9 characters long, so this cuts out the name up to the next space, such as
  // part1.bin. The objcopy case thereby reads a part file that already exists.
  const std::string firstPart = oneStretch.substr(9, oneStretch.find(' ', 9) - 9);
  const std::string clean = oneStretch + kCrLfClean;
  return {
      {"SrecCatDefault",
       oneStretch,
       nullptr,
       1,
       {"IN.S19:1: the run stops at this S0 header record (\"Unexpected record found.  -- S0\"); "
        "nothing is programmed of the 32 data records from line 2 on",
        "IN.S19:1: this line ends in LF alone, not CR LF: the run, which reads the file as a grid of "
        "character pairs, misreads every later line (33 lines end so)"},
       0},
      {"LineFeeds",
       oneStretch + " -disable=header -disable=data-count",
       nullptr,
       1,
       {"IN.S19:1: this line ends in LF alone",
        "IN.S19:2: the run stops here, reading \"22\" as the record type (\"Unexpected record found.  -- "
        "22\"); "
        "the 31 data records from line 2 on are not programmed"},
       0},
      {"CrLfWithHeaderAndCount",
       oneStretch + " -CRLF",
       nullptr,
       1,
       {"IN.S19:1: the run stops at this S0 header record"},
       0},
      {"CountRecordBetweenData",
       "srec_cat" + Parts(dir, {{0x2000, 64}}) + " -o a.s19 -obs=32" + kCrLfClean + " && srec_cat" +
           Parts(dir, {{0x3000, 64}}) + " -o b.s19 -obs=32" + kCrLfClean +
           " && (grep -v S9 a.s19; printf 'S5030002FA\\r\\n'; cat b.s19) > IN.S19",
       nullptr,
       1,
       {"IN.S19:3: the run stops at this S5 record (\"S5 record detected.\"); the 2 data records from line 4 "
        "on "
        "are not programmed"},
       0},
      {"CrLfClean", clean, nullptr, 0, {}, 0},
      {"GapInsideABlock",
       "srec_cat" + Parts(dir, {{0x10000, 0x30}, {0x10050, 0x100}}) + " -o IN.S19" + kCrLfClean,
       nullptr,
       1,
       {"IN.S19:3: the run aborts here (\"Starting address is not an even block.\"): the data at 0x10050 "
        "neither go on from the record before nor start on a multiple of 256; the 8 data records from line 3 "
        "on "
        "are not programmed"},
       0},
      {"UnalignedStart",
       "srec_cat" + Parts(dir, {{0x10010, 100}}) + " -o IN.S19" + kCrLfClean,
       nullptr,
       1,
       {"IN.S19:1: the run aborts here (\"Starting address is not an even block.\"): the data at 0x10010 "
        "neither go on from the record before nor start on a multiple of 256; nothing is programmed of the 4 "
        "data records from line 1 on"},
       0},
      {"LowerCase",
       clean,
       LowerCaseDigits,
       1,
       {"IN.S19:1: lower-case hex digits (33 lines): the run takes only 0-9 and A-F and reads any other "
        "digit as 0"},
       0},
      {"BadChecksum",
       clean,
       [](const std::string& text) { return LastCharOfLine(text, 3, text[0] == 'X' ? 'Y' : '0'); },
       1,
       {"IN.S19:3: checksum mismatch"},
       1},
      {"FlippedDataDigit",
       clean,
       [](const std::string& text) {
         // In an S2 record the data start at column 11, so column 15 is the high digit of the
         // third data byte. The new digit differs from the old one in either case, so the stored
         // checksum can no longer fit.
         return ChangeAt(text, 5, 15, [](char c) { return c == '0' ? '1' : '0'; });
       },
       1,
       {"IN.S19:5: checksum mismatch"},
       1},
      {"CutInsideARecord",
       clean,
       [](const std::string& text) { return text.substr(0, text.size() / 2); },
       1,
       {"IN.S19:16: the file ends inside this record",
        "IN.S19:16: the run ends here with \"Input past end of file\": the file ends inside what it reads as "
        "a "
        "record; the 7 data records from line 9 on are not programmed"},
       1},
      {"Sample", "cp '" QBX_SOURCE_DIR "/demo/MAIN305.S19' IN.S19", nullptr, 0, {}, 0},
      {"ObjcopyBinary",
       "objcopy -I binary -O srec --change-addresses 0x8000 " + firstPart + " IN.S19",
       nullptr,
       1,
       {"IN.S19:1: the run stops at this S0 header record (\"Unexpected record found.  -- S0\"); "
        "nothing is programmed of the "},
       0},
  };
}

// Splits text that is empty or ends in a line feed. The line feeds are dropped, a blank line in
// the middle stays as an empty entry, and the final line feed adds none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Each case takes one path: make the file, judge --check, run --prepare, check its result again,
// then program that result and compare the FLASH with what srec_cat reads from the original input.
TEST(FirmwareCheckTest, CheckAndPrepareFilesAsToolsWriteThem) {
  e2e::TempDir names;  // only to know how many cases there are
  for (size_t index = 0; index < FileCases(names).size(); ++index) {
    // A new directory for each case, so no OUT.S19 or part file of an earlier case can stand in
    // for one that was not made.
    e2e::TempDir dir;
    // The list is built again for this directory because the commands need their part files here;
    // index picks the same case as in names.
    const FileCase c = FileCases(dir)[index];
    SCOPED_TRACE(c.name);
    // Without the input nothing after this means anything. The assertion leaves the whole test, so
    // later cases do not run either.
    ASSERT_TRUE(Shell("cd '" + dir.path + "' && " + c.make + " 2>/dev/null"));
    if (c.edit) dir.Write(kIn, c.edit(dir.Read(kIn)));

    const e2e::ScriptedRun check = e2e::RunScripted(dir, {"--check", kIn}, "");
    EXPECT_EQ(c.checkStatus, check.status) << check.output;
    // What --check finds is its result and belongs on standard output; standard error stays empty
    // even when the status is 1.
    EXPECT_EQ("", check.errors);
    const std::vector<std::string> lines = Lines(check.output);
    // Guards the two accesses by index that follow.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], testing::StartsWith("IN.S19: "));
    EXPECT_THAT(lines[1], testing::StartsWith("IN.S19: the run sends "));
    // Ties the status to the output in both directions: status 0 with an extra line fails, and so
    // does status 1 with only the summary.
    EXPECT_EQ(c.checkStatus == 0, lines.size() == 2) << check.output;
    for (const std::string& finding : c.findings) {
      EXPECT_THAT(lines, testing::Contains(testing::StartsWith(finding))) << check.output;
    }

    const e2e::ScriptedRun prepare = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
    EXPECT_EQ(c.prepareStatus, prepare.status) << prepare.errors;
    EXPECT_EQ("", prepare.output);
    if (c.prepareStatus != 0) {
      EXPECT_EQ("", dir.Read(kOut)) << "nothing is written for a file that is not sound";
      for (const std::string& finding : c.findings) {
        // --prepare has to repeat the faults of the file itself, not what the interactive run
        // would do with it. For the file cut in half, "the file ends inside this record" is
        // required here and "the run ends here" is not.
        if (finding.find("the run") == std::string::npos) {
          EXPECT_THAT(prepare.errors, HasSubstr(finding));
        }
      }
      // A refused file has no OUT to check or program.
      continue;
    }
    const e2e::ScriptedRun recheck = e2e::RunScripted(dir, {"--check", kOut}, "");
    EXPECT_EQ(0, recheck.status) << recheck.output;
    const std::string out = dir.Read(kOut);
    // In S-record text the letter S stands only at the start of a record, so "S0" can only be a
    // header.
    EXPECT_THAT(out, Not(HasSubstr("S0")));
    // Matches a line feed preceded by anything but CR, that is, a line end the run would misread.
    EXPECT_THAT(out, Not(testing::ContainsRegex("[^\r]\n")));

    // Taken from the original input, not from OUT, so a byte that --prepare lost or moved shows up
    // as a difference. Gaps are 0xFF on both sides because both readings go through Blocks.
    const auto expected = SrecCatReading(dir, kIn);
    // Two empty maps would compare equal, so an srec_cat reading without data must not pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, ProgramThroughTheRun(dir, "out"));
  }
}

TEST(FirmwareCheckTest, UsageAndUnreadableFiles) {
  e2e::TempDir dir;
  // The file itself is sound (05+01+00+AA+BB ends in 6B, whose complement is 94), so the status 2
  // of the cases that name it comes from the arguments alone.
  dir.Write(kIn, "S1050100AABB94\r\nS9030000FC\r\n");
  // Status 2 stands for a wrong command line or a file that cannot be opened, apart from status 1
  // for a file that was read and found wanting. error need only occur somewhere in standard error.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"--check", "missing.s19"}, 2, "missing.s19: No such file or directory"},
      {{"--check", "."}, 2, ".: not a regular file"},
      {{"--check"}, 2, "usage"},
      {{"--prepare", kIn}, 2, "usage"},
      {{"--prepare", kIn, kIn}, 2, "are the same file"},
      {{"--prepare", "missing.s19", kOut}, 2, "missing.s19: No such file or directory"},
      {{"--prepare", kIn, "no/such/dir/OUT.S19"}, 2, "no/such/dir/OUT.S19: No such file or directory"},
      {{"--check", kIn, "--prepare", kIn, kOut}, 2, "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const e2e::ScriptedRun run = e2e::RunScripted(dir, c.args, "");
    EXPECT_EQ(c.status, run.status);
    EXPECT_THAT(run.errors, HasSubstr(c.error));
  }
  // Looked at once after the loop: no case may have written OUT.S19, not even the one that asks
  // for --check and --prepare together.
  EXPECT_EQ("", dir.Read(kOut));
}

// The prepared file replaces OUT whole, and nothing else is left behind.
TEST(FirmwareCheckTest, PrepareReplacesOutAndLeavesNoTemporaryFile) {
  e2e::TempDir dir;
  // LF line ends and only two data bytes, so the result differs from a plain copy both in its line
  // ends and in its padding.
  dir.Write(kIn, "S1050100AABB94\nS9030000FC\n");
  dir.Write(kOut, "old contents\n");
  const e2e::ScriptedRun run = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
  EXPECT_EQ(0, run.status) << run.errors;
  std::string expected;
  // The two bytes lie in block 0x100-0x1FF, which is written whole: eight records of 32 bytes, the
  // first starting AA BB and the rest filled with 0xFF.
  for (uint32_t at = 0; at < 256; at += 32) {
    Bytes data(32, 0xFF);
    if (at == 0) {
      data[0] = 0xAA;
      data[1] = 0xBB;
    }
    expected += qbxflash::RecordLine('1', 0x100 + at, data);
  }
  EXPECT_EQ(expected + "S9030000FC\r\n", dir.Read(kOut));
  // ls -A also lists names that start with a dot, so a hidden leftover would be seen too.
  EXPECT_TRUE(Shell("test -z \"$(ls -A '" + dir.path + "' | grep -v -e IN.S19 -e OUT.S19 -e qbxflash)\""));
}

// OUT as --prepare writes it: each block in records of 32 of the type, the
// end record last.
std::string PreparedText(char type, const std::map<uint32_t, Bytes>& blocks, const std::string& end) {
  std::string text;
  // The map runs in ascending address order, and so do the records. Each block must hold 256
  // bytes, since eight slices of 32 are cut from it.
  for (const auto& [start, bytes] : blocks) {
    for (uint32_t at = 0; at < 256; at += 32) {
      text += qbxflash::RecordLine(type, start + at, Bytes(bytes.begin() + at, bytes.begin() + at + 32));
    }
  }
  return text + end;
}

// One block at 0x100 of the bytes 0, 1, 2, ... with 0xAA over 0x110-0x11F
// from line 2, and the first 16 bytes given again alike on line 3.
std::string OverlappingFile() {
  Bytes first(32);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  return qbxflash::RecordLine('1', 0x100, first) + qbxflash::RecordLine('1', 0x110, Bytes(16, 0xAA)) +
         qbxflash::RecordLine('1', 0x100, Bytes(first.begin(), first.begin() + 16)) + "S9030000FC\r\n";
}

// A stricter test than reading OUT.S19 and finding no text: an OUT.S19 that exists but is empty
// fails it. Use it only before a step that is meant to write another file into dir.
bool NothingBesidesIn(const e2e::TempDir& dir) {
  return Shell("test -z \"$(ls -A '" + dir.path + "' | grep -v -e IN.S19 -e qbxflash)\"");
}

// Records that give one byte two values: --check names both lines and
// values, --prepare keeps the later byte only when asked to.
TEST(FirmwareCheckTest, OverlappingRecords) {
  e2e::TempDir dir;
  dir.Write(kIn, OverlappingFile());
  const e2e::ScriptedRun check = e2e::RunScripted(dir, {"--check", kIn}, "");
  EXPECT_EQ(1, check.status);
  const std::vector<std::string> lines = Lines(check.output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(
      "IN.S19: 3 data records (S1), 32 bytes at 0x100-0x11F; 32 bytes given again, 16 of them with "
      "other values",
      lines[0]);
  EXPECT_THAT(lines, testing::Contains("IN.S19:2: this record gives 16 bytes from 0x110 on other values than "
                                       "line 1: 0xAA at 0x110, line 1 gave 0x10 there"));

  const e2e::ScriptedRun refused = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
  EXPECT_EQ(1, refused.status);
  EXPECT_THAT(refused.errors, HasSubstr("IN.S19:2: this record gives 16 bytes from 0x110"));
  EXPECT_THAT(refused.errors, HasSubstr("OUT.S19 is not written: IN.S19 gives 16 bytes a second value; "
                                        "--allow-overlap keeps the later record's"));
  // Has to come before the allowed run below, whose OUT.S19 would make it fail.
  EXPECT_TRUE(NothingBesidesIn(dir));

  const e2e::ScriptedRun allowed = e2e::RunScripted(dir, {"--prepare", kIn, kOut, "--allow-overlap"}, "");
  EXPECT_EQ(0, allowed.status) << allowed.errors;
  // Permission does not silence the overlap: the count still goes to standard error, and this must
  // be the only message.
  EXPECT_EQ("qbxflash: IN.S19: 16 bytes given a second value; the later record's values are written\n",
            allowed.errors);
  Bytes block(256, 0xFF);
  for (size_t i = 0; i < 32; ++i) block[i] = i < 16 ? static_cast<uint8_t>(i) : 0xAA;
  const std::string prepared = PreparedText('1', {{0x100, block}}, "S9030000FC\r\n");
  EXPECT_EQ(prepared, dir.Read(kOut));

  // The command word takes the same option.
  const e2e::ScriptedRun word = e2e::RunScripted(dir, {"prepare", kIn, "WORD.S19"}, "");
  EXPECT_EQ(1, word.status);
  EXPECT_EQ("", dir.Read("WORD.S19"));
  const e2e::ScriptedRun wordAllowed = e2e::RunScripted(dir, {"prepare", kIn, "WORD.S19", "--allow-overlap"},
                                                        "");
  EXPECT_EQ(0, wordAllowed.status) << wordAllowed.errors;
  EXPECT_EQ(prepared, dir.Read("WORD.S19"));
}

// Bytes given again alike are no conflict: --prepare takes them as they are.
TEST(FirmwareCheckTest, OverlapWithTheSameBytesIsCountedAndAccepted) {
  e2e::TempDir dir;
  const Bytes data = RandomBytes(32, 7);
  dir.Write(kIn, qbxflash::RecordLine('1', 0x100, data) + qbxflash::RecordLine('1', 0x100, data) +
                     "S9030000FC\r\n");
  const e2e::ScriptedRun check = e2e::RunScripted(dir, {"--check", kIn}, "");
  EXPECT_THAT(Lines(check.output),
              testing::Contains("IN.S19: 2 data records (S1), 32 bytes at 0x100-0x11F; 32 bytes given again "
                                "with the same values"));
  // The line above could be present along with a conflict message, so that message is ruled out
  // separately.
  EXPECT_THAT(check.output, Not(HasSubstr("other values")));
  // Run without --allow-overlap: identical repeats need no permission and give no warning.
  const e2e::ScriptedRun prepare = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
  EXPECT_EQ(0, prepare.status) << prepare.errors;
  EXPECT_EQ("", prepare.errors);
}

// A file without a data record: --check says so and fails, --prepare
// writes nothing.
TEST(FirmwareCheckTest, NoDataRecords) {
  // Both texts can be read without an error, one having no records and the other only S0, S5 and
  // S9 with correct checksums. The status is therefore 1, for what the file holds, and not 2.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"Empty", ""},
      {"HeaderCountAndEnd", "S00600004844521B\r\nS5030000FC\r\nS9030000FC\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.Write(kIn, c.text);
    const e2e::ScriptedRun check = e2e::RunScripted(dir, {"--check", kIn}, "");
    EXPECT_EQ(1, check.status);
    EXPECT_THAT(Lines(check.output), testing::Contains("IN.S19: no data records"));
    const e2e::ScriptedRun prepare = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
    EXPECT_EQ(1, prepare.status);
    EXPECT_THAT(prepare.errors, HasSubstr("OUT.S19 is not written: IN.S19 holds no data records"));
    EXPECT_TRUE(NothingBesidesIn(dir));
  }
}

// What --check says of the file itself: each line as the run meets it.
TEST(FirmwareCheckTest, FindingsSayWhatTheRunDoes) {
  const Bytes data = RandomBytes(32, 3);
  // Three adjoining records with the same bytes. As S1 lines they have 74 characters before CR LF,
  // so text put after the checksum starts at column 75.
  const std::string a = qbxflash::RecordLine('1', 0x100, data);
  const std::string b = qbxflash::RecordLine('1', 0x120, data);
  const std::string c = qbxflash::RecordLine('1', 0x140, data);
  const std::string s9 = "S9030000FC\r\n";
  // Takes off the two characters CR LF so that a case can put something between the checksum and
  // the line end.
  const auto withoutLineEnd = [](const std::string& line) { return line.substr(0, line.size() - 2); };
  // Four blocks of eight records, one bad digit inside the second block.
  std::string fourBlocks;
  for (uint32_t at = 0x10000; at < 0x10400; at += 32) fourBlocks += qbxflash::RecordLine('2', at, data);
  fourBlocks[9 * 78 + 20] = 'G';
  const struct {
    const char* name;
    std::string text;
    int status;
    std::vector<std::string> lines;  // among --check's
  } cases[] = {
      {"SummaryFromTheBlocksSent",
       fourBlocks + "S804000000FB\r\n",
       1,
       {"IN.S19: the run sends 4 blocks at 0x10000-0x103FF"}},
      {"EndRecordChecksum",
       a + "S9030000FD\r\n",
       1,
       {"IN.S19:2: checksum mismatch: the record gives FD, its bytes call for FC; the record carries no "
        "data, "
        "and the run stops reading at it as at any S9 record"}},
      {"TextAfterTheChecksum",
       withoutLineEnd(a) + "XY\r\n" + s9,
       1,
       {"IN.S19:1: text after the checksum (\"XY\" from column 75): the byte count says 35 bytes follow; the "
        "run reads no further and misreads the lines after it"}},
      {"EveryBlankLineCounted",
       a + "\r\n\r\n" + b + "\r\n" + c + s9,
       1,
       {"IN.S19:2: a blank line: the run reads its line end as a record and misreads every later line (3 "
        "blank lines before the last data record)"}},
      {"RangesInAddressOrder",
       qbxflash::RecordLine('1', 0x300, data) + a + b + s9,
       0,
       {"IN.S19: 3 data records (S1), 96 bytes in 2 ranges: 0x100-0x13F, 0x300-0x31F"}},
      // DEL and 0x9B (the terminal's control sequence introducer) as the type.
      {"DelAsTheRecordType",
       a +
           "S\x7F"
           "030000FC\r\n" +
           s9,
       1,
       {"IN.S19:2: S0x7F is not a record type"}},
      {"HighByteAsTheRecordType",
       a +
           "S\x9B"
           "030000FC\r\n" +
           s9,
       1,
       {"IN.S19:2: S0x9B is not a record type"}},
      {"BlanksAfterTheLastChecksum",
       a + b + withoutLineEnd(c) + "  \r\n" + withoutLineEnd(s9) + " \r\n",
       0,
       {"IN.S19:3: blanks after the checksum (2 lines): accepted, though srec_cat refuses them; the run has "
        "programmed every data byte before it meets them"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    e2e::TempDir dir;
    dir.Write(kIn, k.text);
    const e2e::ScriptedRun check = e2e::RunScripted(dir, {"--check", kIn}, "");
    EXPECT_EQ(k.status, check.status) << check.output;
    for (const std::string& line : k.lines) {
      EXPECT_THAT(Lines(check.output), testing::Contains(line)) << check.output;
    }
  }
}

// check and prepare take an Intel HEX file as write does: check says what
// write sends of it, prepare writes the same S-records as of the same data
// given as S-records. check of an S-record file says what write sends too;
// --check of it stays what the interactive run makes of it.
TEST(FirmwareCheckTest, CheckAndPrepareTakeIntelHexAsWriteDoes) {
  e2e::TempDir dir;
  // Called once and used in both commands, so the two files hold the same bytes; a second call
  // would make other data.
  const std::string parts = Parts(dir, {{0x10010, 700}, {0x20000, 300}});
  ASSERT_TRUE(Shell("cd '" + dir.path + "' && srec_cat" + parts + " -o IN.HEX -Intel && srec_cat" + parts +
                    " -o IN.S19"));
  // 700 bytes from 0x10010 end at 0x102CB and touch the three blocks from 0x10000 to 0x102FF; 300
  // bytes from 0x20000 end at 0x2012B and touch two more. The ranges here are whole blocks, while
  // the summary of the file gives the exact byte ranges.
  const std::string writeSends = ": write sends 5 blocks in 2 ranges: 0x10000-0x102FF, 0x20000-0x201FF";
  for (const char* check : {"check", "--check"}) {
    SCOPED_TRACE(check);
    const e2e::ScriptedRun hex = e2e::RunScripted(dir, {check, "IN.HEX"}, "");
    EXPECT_EQ(0, hex.status) << hex.output << hex.errors;
    const std::vector<std::string> lines = Lines(hex.output);
    ASSERT_EQ(2u, lines.size()) << hex.output;
    // The number of records depends on the record length srec_cat chooses, so the pattern leaves
    // it open.
    EXPECT_THAT(lines[0], testing::MatchesRegex(
                              "IN\\.HEX: [0-9]+ data records \\(Intel HEX\\), 1000 bytes in 2 ranges: "
                              "0x10010-0x102CB, 0x20000-0x2012B"));
    EXPECT_EQ("IN.HEX" + writeSends, lines[1]);
  }
  // For an S-record file the two spellings part: check speaks of write, --check of the interactive
  // run. For Intel HEX the loop above expects the same text from both.
  const e2e::ScriptedRun srec = e2e::RunScripted(dir, {"check", "IN.S19"}, "");
  EXPECT_THAT(Lines(srec.output), testing::Contains("IN.S19" + writeSends)) << srec.output;
  const e2e::ScriptedRun dialogue = e2e::RunScripted(dir, {"--check", "IN.S19"}, "");
  EXPECT_THAT(dialogue.output, Not(HasSubstr("write sends")));

  const e2e::ScriptedRun fromHex = e2e::RunScripted(dir, {"prepare", "IN.HEX", "FROMHEX.S19"}, "");
  EXPECT_EQ(0, fromHex.status) << fromHex.errors;
  const e2e::ScriptedRun fromSrec = e2e::RunScripted(dir, {"--prepare", "IN.S19", "FROMSREC.S19"}, "");
  EXPECT_EQ(0, fromSrec.status) << fromSrec.errors;
  // Without this, two outputs that are both empty would pass the comparison below.
  EXPECT_FALSE(dir.Read("FROMHEX.S19").empty());
  EXPECT_EQ(dir.Read("FROMSREC.S19"), dir.Read("FROMHEX.S19"));
}

// An Intel HEX file write refuses, and one whose records give a byte two
// values: check and prepare say so as of an S-record file.
TEST(FirmwareCheckTest, IntelHexThatIsNotSoundOrOverlaps) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> checkLines;  // among check's
    std::string prepareComplaint;
  } cases[] = {
      {"BadChecksum",
       ":020100000102FA\n:02030000AABB95\n:00000001FF\n",
       {"IN.HEX: write sends nothing: it refuses a file that is not sound",
        "IN.HEX:2: checksum mismatch: the record gives 95, its bytes call for 96"},
       "qbxflash: OUT.S19 is not written: IN.HEX is not sound\n"},
      {"Overlap",
       ":020100000102FA\n:010101000DF0\n:00000001FF\n",
       {"IN.HEX: write sends 1 block at 0x100-0x1FF",
        "IN.HEX:2: this record gives 0x0D at 0x101, line 1 gave 0x02 there"},
       "qbxflash: OUT.S19 is not written: IN.HEX gives 1 byte a second value; --allow-overlap keeps the "
       "later "
       "record's\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.Write("IN.HEX", c.text);
    const e2e::ScriptedRun check = e2e::RunScripted(dir, {"check", "IN.HEX"}, "");
    EXPECT_EQ(1, check.status) << check.output;
    for (const std::string& line : c.checkLines) {
      EXPECT_THAT(Lines(check.output), testing::Contains(line)) << check.output;
    }
    const e2e::ScriptedRun prepare = e2e::RunScripted(dir, {"prepare", "IN.HEX", kOut}, "");
    EXPECT_EQ(1, prepare.status);
    // Only the closing line is fixed here; findings about single records may come before it.
    EXPECT_THAT(prepare.errors, testing::EndsWith(c.prepareComplaint));
    EXPECT_EQ("", dir.Read(kOut));
  }
}

// An OUT larger than --max-size (64 MiB unless given) is refused before
// anything is written; the limit is exact.
TEST(FirmwareCheckTest, PrepareRefusesAnOutLargerThanTheLimit) {
  e2e::TempDir dir;
  // One byte in each of 110000 blocks: 70.4 MB of OUT from 1.9 MB of records.
  std::string sparse;
  // Each record has an address on a new multiple of 256, so a single byte forces a whole block
  // into OUT. A block of S3 records is 8 * 80 = 640 bytes.
  for (uint32_t block = 0; block < 110000; ++block) sparse += qbxflash::RecordLine('3', block << 8, {0x5A});
  dir.Write(kIn, sparse + "S70500000000FA\r\n");
  const e2e::ScriptedRun big = e2e::RunScripted(dir, {"--prepare", kIn, kOut}, "");
  EXPECT_EQ(1, big.status);
  // 110000 * 640 = 70400000, plus 16 for the S7 record with its CR LF, gives 70400016. The default
  // limit is 64 * 1024 * 1024 = 67108864. The message gives the exact size although nothing has
  // been written.
  EXPECT_EQ(
      "qbxflash: OUT.S19 is not written: its 110000 blocks would take 70400016 bytes, more than the "
      "67108864 that --max-size allows\n",
      big.errors);
  EXPECT_TRUE(NothingBesidesIn(dir));

  // Two blocks of S1 records: 2 * 8 * 76 bytes and the S9 record's 12.
  dir.Write(kIn,
            qbxflash::RecordLine('1', 0x100, {1}) + qbxflash::RecordLine('1', 0x300, {2}) + "S9030000FC\r\n");
  const e2e::ScriptedRun over = e2e::RunScripted(dir, {"--prepare", kIn, kOut, "--max-size", "1227"}, "");
  EXPECT_EQ(1, over.status);
  EXPECT_THAT(over.errors, HasSubstr("would take 1228 bytes, more than the 1227 that --max-size allows"));
  EXPECT_TRUE(NothingBesidesIn(dir));
  // A size equal to the limit passes, one byte less does not. The option is also taken ahead of
  // --prepare.
  const e2e::ScriptedRun exact = e2e::RunScripted(dir, {"--max-size", "1228", "--prepare", kIn, kOut}, "");
  EXPECT_EQ(0, exact.status) << exact.errors;
  EXPECT_EQ(1228u, dir.Read(kOut).size());
  // A size that cannot be read is an error of the command line, so the status is 2 and not the 1
  // of a file over the limit.
  const e2e::ScriptedRun wrong = e2e::RunScripted(dir, {"--prepare", kIn, kOut, "--max-size", "64X"}, "");
  EXPECT_EQ(2, wrong.status);
  EXPECT_THAT(wrong.errors, HasSubstr("--max-size wants a size such as 64M, not: 64X"));
}

// The report on standard error in a real run, before the operator switches
// the unit on; the console stays exactly as without it.
TEST(FirmwareCheckTest, RunReportsOnStandardErrorBeforeTheUnitIsOn) {
  // Long report lines are cut in two literals each.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const struct {
    const char* name;
    std::function<std::string(const e2e::TempDir&)> file;
    std::vector<std::string> reportLines;  // the whole report
  } cases[] = {
      {"HeaderAndLineFeeds",
       [](const e2e::TempDir& dir) {
         EXPECT_TRUE(
             Shell("cd '" + dir.path + "' && srec_cat" + Parts(dir, {{0x10000, 100}}) + " -o MAIN305.S19"));
         return dir.Read("MAIN305.S19");
       },
       {"MAIN305.S19:1: the run stops at this S0 header record (\"Unexpected record found.  -- S0\"); "
        "nothing is programmed of the 4 data records from line 2 on",
        "MAIN305.S19:1: this line ends in LF alone, not CR LF: the run, which reads the file as a grid of "
        "character pairs, misreads every later line (5 lines end so)",
        "qbxflash: the run would not program MAIN305.S19 as it stands; 'qbxflash --check MAIN305.S19' tells "
        "more, 'qbxflash --prepare MAIN305.S19 OUT' writes a file it programs exactly"}},
      {"ManyChecksums",
       [](const e2e::TempDir&) {
         std::string file;
         for (int r = 0; r < 8; ++r) {
           char line[32];
           std::snprintf(line, sizeof line, "S1050%X00AABB00\r\n", r);
           file += line;
         }
         return file;
       },
       {"MAIN305.S19:1: checksum mismatch: the record gives 00, its bytes call for 95; the run programs the "
        "data as read",
        "MAIN305.S19:2: checksum mismatch: the record gives 00, its bytes call for 94; the run programs the "
        "data as read",
        "MAIN305.S19:3: checksum mismatch: the record gives 00, its bytes call for 93; the run programs the "
        "data as read",
        "MAIN305.S19:4: checksum mismatch: the record gives 00, its bytes call for 92; the run programs the "
        "data as read",
        "MAIN305.S19:5: checksum mismatch: the record gives 00, its bytes call for 91; the run programs the "
        "data as read",
        "MAIN305.S19: and 3 more findings",
        "qbxflash: the run would not program MAIN305.S19 as it stands; 'qbxflash --check MAIN305.S19' tells "
        "more, 'qbxflash --prepare MAIN305.S19 OUT' writes a file it programs exactly"}},
      {"NoDataRecords",
       [](const e2e::TempDir&) { return std::string("S00600004844521B\r\nS9030000FC\r\n"); },
       {"qbxflash: MAIN305.S19 holds no data records: the run programs nothing"}},
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    dir.Write("MAIN305.S19", c.file(dir));
    e2e::Sim sim;
    e2e::Console qbx;
    ASSERT_TRUE(sim.Start(dir, {}));
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
    ASSERT_TRUE(e2e::GoToUnitOn(qbx));
    // Read while the run waits at the prompt and before any answer to it, so the operator has the
    // report in time to quit.
    EXPECT_EQ(c.reportLines, Lines(qbx.Stderr())) << "written before the unit-on prompt";
    // The end of the transcript is compared without a gap, so a report line that strayed onto the
    // console between these messages would fail here.
    EXPECT_THAT(qbx.Transcript(),
                testing::EndsWith("(similar to 305v12):\nFirmware file MAIN305.S19 is open.\n\n"
                                  "***--->  Turn ON the QBX-305 unit.\n"
                                  "   --->  Press <C> to continue or <Q> to quit.\n"));
    qbx.Send("q");
    ASSERT_TRUE(qbx.WaitFor("Program aborted.\n"));
    EXPECT_EQ(0, qbx.WaitExit());
    EXPECT_EQ(0, sim.WaitExit());
    // The wire is looked at after both programs have ended: an operator who quits at this prompt
    // has sent the unit nothing.
    EXPECT_EQ("", e2e::Hex(sim.ReadWire().toUnit));
  }
}

// F1 while a large file is being checked ends the program there: the
// check does not run on to the unit-on prompt first.
TEST(FirmwareCheckTest, F1DuringTheStartUpCheckEndsTheProgramThere) {
  e2e::TempDir dir;
  std::string file;
  const Bytes data(32, 0x5A);
  // 4 MiB of data make 131072 records of 80 characters, about 10 MB of text. The check must still
  // be going when F1 arrives; with a small file the run could reach the unit-on prompt first.
  constexpr uint32_t kBytes = 4u << 20;
  file.reserve(kBytes / 32 * 80);
  for (uint32_t at = 0; at < kBytes; at += 32) file += qbxflash::RecordLine('3', 0x100000 + at, data);
  dir.Write("MAIN305.S19", file + qbxflash::RecordLine('7', 0, {}));
  e2e::Sim sim;
  e2e::Console qbx;
  ASSERT_TRUE(sim.Start(dir, {}));
  ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
  // Pairs of prompt and answer, sent one at a time after the prompt has appeared. F1 follows the
  // message that the file is open, which comes before the check is over.
  for (const auto& [prompt, answer] : std::vector<std::pair<std::string, std::string>>{
           {"Turn OFF the QBX-305 unit.\n   --->  Press <C> to continue or <Q> to quit.\n", "c"},
           {"Enter the com port number [default 2]:? ", e2e::kEnter},
           {"  Baud rate selection: [default 2]? ", e2e::kEnter},
           {"Enter the name of the Firmware file (similar to 305v12):", e2e::kEnter},
           {"Firmware file MAIN305.S19 is open.\n", e2e::kF1}}) {
    ASSERT_TRUE(qbx.WaitFor(prompt));
    qbx.Send(answer);
  }
  EXPECT_EQ(0, qbx.WaitExit());
  // The abort must follow the open message directly; a unit-on prompt between them would mean that
  // the key waited for the check to finish.
  EXPECT_THAT(qbx.Transcript(), testing::EndsWith("Firmware file MAIN305.S19 is open.\nProgram aborted.\n"));
  EXPECT_TRUE(qbx.TerminalRestored());
  EXPECT_EQ(0, sim.WaitExit());
  EXPECT_EQ("", e2e::Hex(sim.ReadWire().toUnit));
}

// A file whose name differs only in case is found; none, or more than one,
// is "File not found" with the reason on standard error.
TEST(FirmwareCheckTest, FirmwareNameIgnoringCase) {
  // error is looked for only when the file is not found. In ExactNameFirst both names exist and
  // the exact one must win; in TwoMatches neither is exact, so the run has to refuse to choose.
  const struct {
    const char* name;
    std::vector<std::string> files;
    bool found;
    const char* error;
  } cases[] = {
      {"LowerCaseOnDisk", {"main305.s19"}, true, ""},
      {"MixedCaseOnDisk", {"Main305.S19"}, true, ""},
      {"ExactNameFirst", {"MAIN305.S19", "main305.s19"}, true, ""},
      {"NoMatch", {"main306.s19"}, false, "nor one whose name differs from it only in case"},
      {"TwoMatches",
       {"main305.s19", "Main305.s19"},
       false,
       "and 2 whose names differ from it only in case ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    // Names that differ only in case must stay separate files, so these cases need a file system
    // that tells case apart. The content is a lone end record, so a run that finds the file ends
    // at once and programs nothing.
    for (const std::string& file : c.files) dir.Write(file, "S9030000FC\r\n");
    e2e::Sim sim;
    e2e::Console qbx;
    ASSERT_TRUE(sim.Start(dir, {}));
    ASSERT_TRUE(qbx.Start(dir, {"--com", "2=" + sim.device}));
    if (c.found) {
      ASSERT_TRUE(e2e::GoToUnitOn(qbx));
      // The console shows the name as it was asked for, whatever the name on disk.
      EXPECT_THAT(qbx.Transcript(), HasSubstr("\nFirmware file MAIN305.S19 is open.\n"));
      qbx.Send("c");
      ASSERT_TRUE(qbx.WaitFor("S9 record detected.\nClosing the Input file.\n"));
      EXPECT_EQ(0, qbx.WaitExit());
      // Standard error gives the name on disk instead, which shows the file that was really
      // opened: files[0] is the one expected in each case that finds a file.
      EXPECT_EQ("qbxflash: " + c.files[0] + " holds no data records: the run programs nothing\n",
                qbx.Stderr());
    } else {
      ASSERT_TRUE(qbx.WaitFor("to quit.\n"));
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
      qbx.Send("c" + e2e::kEnter + e2e::kEnter + e2e::kEnter);
      ASSERT_TRUE(qbx.WaitFor("File not found\nHit any key to return to system\n"));
      qbx.Send("x");
      EXPECT_EQ(1, qbx.WaitExit());
      // The message names the directory searched, so the operator can tell a wrong directory from
      // a wrong name.
      EXPECT_THAT(qbx.Stderr(), HasSubstr("qbxflash: no file MAIN305.S19 in " + dir.path));
      EXPECT_THAT(qbx.Stderr(), HasSubstr(c.error));
    }
    // Holds for both branches: the simulator ends with status 0 whether or not a firmware file was
    // found.
    EXPECT_EQ(0, sim.WaitExit());
  }
}

}  // namespace
