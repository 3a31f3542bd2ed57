// The flat JSON objects of the event lines and the report: every string a
// file or port name can hold comes out as valid JSON, numbers and booleans
// as JSON writes them.
#include "station/json_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qbxflash {

namespace {

struct Escape {
  std::string in;
  const char* out;
};

const Escape kEscapes[] = {
    {"plain", R"("plain")"},
    {"", R"("")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {"C:\\fw", R"("C:\\fw")"},
    {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
    {"\b\f", R"("\b\f")"},
    {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
    {std::string("nul\0end", 7), R"("nul\u0000end")"},
    {"/dev/serial/by-id", R"("/dev/serial/by-id")"},  // a slash needs no escape
    {"\x7f", "\"\x7f\""},                             // nor DEL
    {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\xa5",
     "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\xa5\""},
    {"\xff", R"("\ufffd")"},                                // never a UTF-8 byte
    {"\x80x", R"("\ufffdx")"},                              // a stray continuation byte
    {"\xc3", R"("\ufffd")"},                                // cut short at the end
    {"\xc3(", R"("\ufffd(")"},                              // cut short by an ASCII byte
    {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // an overlong slash
    {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
    {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
};

TEST(JsonLine, EscapesStringsAsJsonDoes) {
  for (const Escape& escape : kEscapes) EXPECT_EQ(escape.out, JsonString(escape.in)) << escape.out;
}

TEST(JsonLine, AnEmptyObjectIsTwoBraces) { EXPECT_EQ("{}", JsonText(JsonLine{})); }

TEST(JsonLine, FieldsFollowInTheOrderAdded) {
  JsonLine line;
  AddString(line, "event", "block");
  AddUnsigned(line, "address", 4294967295U);
  AddSigned(line, "status", -1);
  AddBool(line, "ok", true);
  AddBool(line, "retried", false);
  AddNumberList(line, "written", {0, 256, 65536});
  AddNumberList(line, "none", {});
  EXPECT_EQ(R"({"event":"block","address":4294967295,"status":-1,"ok":true,"retried":false,)"
            R"("written":[0,256,65536],"none":[]})",
            JsonText(line));
}

TEST(JsonLine, KeysAreEscapedToo) {
  JsonLine line;
  AddUnsigned(line, "a\"b", 1);
  EXPECT_EQ(R"({"a\"b":1})", JsonText(line));
}

TEST(JsonLine, IntegersAtTheirLimits) {
  JsonLine line;
  AddUnsigned(line, "u", std::numeric_limits<uint64_t>::max());
  AddSigned(line, "s", std::numeric_limits<int64_t>::min());
  EXPECT_EQ(R"({"u":18446744073709551615,"s":-9223372036854775808})", JsonText(line));
}

struct DoubleCase {
  double value;
  const char* text;
};

const DoubleCase kDoubles[] = {
    {0.0, "0.000"},     {1.4, "1.400"},      {0.0005, "0.001"},       {12.3456, "12.346"},
    {-2.5, "-2.500"},   {-0.0001, "0.000"},  {86400.25, "86400.250"}, {std::nan(""), "null"},
    {HUGE_VAL, "null"}, {-HUGE_VAL, "null"}, {1e300, "null"},
};

TEST(JsonLine, DoublesHaveThreeDecimalsAndNoneIsInvalidJson) {
  for (const DoubleCase& c : kDoubles) {
    JsonLine line;
    AddDouble(line, "seconds", c.value);
    EXPECT_EQ(std::string(R"({"seconds":)") + c.text + "}", JsonText(line)) << c.value;
  }
}

}  // namespace

}  // namespace qbxflash
