/*
 * Checks how a file's format is picked: for input from its first bytes and the caller's request,
 * for output from the ending of its name. In both, a format the caller forces wins over what the
 * file or name suggests. Input can be refused, which Chosen turns into a word so that one table
 * holds both outcomes; output falls back to S-record.
 */
#include "formats/format_table.h"

#include <gtest/gtest.h>

#include <string>

namespace qbxflash {

namespace {

// The format a file beginning with head is read in, or "refused".
std::string Chosen(const std::string& head, const FormatRequest& request) {
  std::string why;
  // The size is passed along with the pointer, so zero bytes in head count as data.
  const FirmwareFormat* format = ChooseFormat(request, reinterpret_cast<const uint8_t*>(head.data()),
                                              head.size(), "F", &why);
  if (format == nullptr) return "refused";
  return format->word;
}

TEST(FormatTableTest, TellsAFileByItsFirstBytes) {
  FormatRequest based;
  based.options.baseGiven = true;
  FormatRequest forcedSrec;
  forcedSrec.forced = FormatOfWord("srec");
  // Copied from based, so this request has the base address as well as the forced format.
  FormatRequest forcedBin = based;
  forcedBin.forced = FormatOfWord("bin");
  // Heads with zero bytes give their length, as a plain literal would end at the first zero.
  // ControlLate has its control byte in 64th place, so the check must look at least that far. With
  // a base given, text and zeros are taken as binary, but a head that looks like a record is
  // refused unless a format is forced.
  const struct {
    const char* name;
    std::string head;
    FormatRequest request;
    const char* format;
  } cases[] = {
      {"SRecord", "S00600004844521B\r\n", {}, "srec"},
      {"IntelHex", ":020100000102FA\n", {}, "ihex"},
      // Text with a bad first line is an S-record file with findings.
      {"Empty", "", {}, "srec"},
      {"BlankLineFirst", "\r\nS1050100AABB94\r\n", {}, "srec"},
      {"Garbage", "garbage\n", {}, "srec"},
      {"HighBytesText", "\xC3\xA9t\xC3\xA9\n", {}, "srec"},
      {"ZeroFill", std::string(64, '\0'), {}, "srec"},
      {"CtrlZ", "\x1A", {}, "srec"},
      // A vector table: control bytes among the first.
      {"Binary", std::string("\x00\x10\x00\x20\x41\x01\x00\x08", 8), {}, "refused"},
      {"ControlLate", std::string(63, ' ') + "\x02", {}, "refused"},
      {"BinaryWithBase", std::string("\x00\x10\x00\x20", 4), based, "bin"},
      {"TextWithBase", "garbage\n", based, "bin"},
      {"ZeroFillWithBase", std::string(64, '\0'), based, "bin"},
      {"SRecordWithBase", "S1", based, "refused"},
      {"IntelHexWithBase", ":0", based, "refused"},
      {"SRecordForcedBin", "S1", forcedBin, "bin"},
      {"IntelHexForcedSrec", ":0", forcedSrec, "srec"},
      {"BinaryForcedSrec", std::string("\x00\x10", 2), forcedSrec, "srec"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.format, Chosen(c.head, c.request)) << c.name;
  }
}

TEST(FormatTableTest, OutputFormatByEnding) {
  // Case does not matter, and a dot in a directory name is no ending: dir.bin/out gives srec.
  const struct {
    const char* out;
    const char* forced;
    const char* format;
  } cases[] = {
      {"OUT.S19", nullptr, "srec"}, {"out.srec", nullptr, "srec"}, {"a.mot", nullptr, "srec"},
      {"out.hex", nullptr, "ihex"}, {"OUT.IHEX", nullptr, "ihex"}, {"dir.bin/out", nullptr, "srec"},
      {"out.BIN", nullptr, "bin"},  {"out", nullptr, "srec"},      {"out.bin", "srec", "srec"},
      {"out.s19", "ihex", "ihex"},  {".bin", nullptr, "bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.format, std::string(OutputFormat(c.forced ? FormatOfWord(c.forced) : nullptr, c.out).word))
        << c.out;
  }
}

}  // namespace

}  // namespace qbxflash
