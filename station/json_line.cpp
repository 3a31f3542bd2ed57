/*
 * Builds JSON by appending to one string that starts with an open brace. Each field goes through
 * AppendKey, which places the comma and the escaped key, and the value follows directly. Lists
 * share one loop, and nested objects are finished texts copied in. Keys are not checked for
 * duplicates.
 */
#include "station/json_line.h"

#include <cmath>

#include "station/decimal_text.h"

namespace qbxflash {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// FixedDecimal writes a number only below this; JSON has null for the rest.
constexpr double kLargestDouble = 1e12;

// Writes exactly four digits, high one first, so code must not exceed 0xFFFF: 0x1F gives 001f.
void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0xFU];
}

// The short escape JSON has for a character, 0 for none.
char ShortEscape(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// The length of the well-formed UTF-8 sequence that starts text, 0 when
// it does not start one (a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;  // the range the second byte must be in
  // C0 and C1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  // Four lead bytes narrow the second byte: E0 and F0 to shut out overlong forms, ED surrogates,
  // F4 anything beyond U+10FFFF. ED A0 80, which would be U+D800, fails since A0 is above 9F.
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  // Must precede the reads below, which would otherwise run past a sequence cut short.
  if (length == 0 || text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendKey(JsonLine& line, std::string_view key) {
  // A size of 1 is the opening brace alone, so the first field gets no comma.
  if (line.text.size() > 1) line.text += ',';
  line.text += JsonString(key);
  line.text += ':';
}

// A list of values, each written by append.
template <typename Item, typename Append>
void AppendList(JsonLine& line, std::string_view key, const std::vector<Item>& items, Append append) {
  AppendKey(line, key);
  line.text += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) line.text += ',';
    append(items[i]);
  }
  line.text += ']';
}

}  // namespace

std::string JsonString(std::string_view value) {
  std::string out = "\"";
  while (!value.empty()) {
    const auto c = static_cast<unsigned char>(value.front());
    size_t taken = 1;
    // Tried before the test for control characters, since a line feed or tab is below 0x20 but has
    // a short escape.
    if (const char escape = ShortEscape(c)) {
      out += '\\';
      out += escape;
    } else if (c < 0x20) {
      AppendUnicodeEscape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((taken = Utf8SequenceLength(value)) != 0) {
      out.append(value.substr(0, taken));
    } else {
      // The failed test left 0 here; without this the loop would never advance. Only one byte is
      // given up, so a valid character right after it survives.
      taken = 1;
      AppendUnicodeEscape(out, 0xFFFD);
    }
    value.remove_prefix(taken);
  }
  out += '"';
  return out;
}

void AddString(JsonLine& line, std::string_view key, std::string_view value) {
  AppendKey(line, key);
  line.text += JsonString(value);
}

void AddUnsigned(JsonLine& line, std::string_view key, uint64_t value) {
  AppendKey(line, key);
  line.text += std::to_string(value);
}

void AddSigned(JsonLine& line, std::string_view key, int64_t value) {
  AppendKey(line, key);
  line.text += std::to_string(value);
}

void AddDouble(JsonLine& line, std::string_view key, double value) {
  AppendKey(line, key);
  // The range is tested first because FixedDecimal's "--" would not be valid JSON.
  line.text += std::isfinite(value) && std::fabs(value) < kLargestDouble ? FixedDecimal(value, 3) : "null";
}

void AddBool(JsonLine& line, std::string_view key, bool value) {
  AppendKey(line, key);
  line.text += value ? "true" : "false";
}

void AddNumberList(JsonLine& line, std::string_view key, const std::vector<uint64_t>& values) {
  AppendList(line, key, values, [&](uint64_t value) { line.text += std::to_string(value); });
}

void AddStringList(JsonLine& line, std::string_view key, const std::vector<std::string>& values) {
  AppendList(line, key, values, [&](const std::string& value) { line.text += JsonString(value); });
}

// JsonText closes each object, so one without fields comes out as {}.
void AddObjectList(JsonLine& line, std::string_view key, const std::vector<JsonLine>& objects) {
  AppendList(line, key, objects, [&](const JsonLine& object) { line.text += JsonText(object); });
}

// The brace goes on a copy, so the line can take more fields afterwards.
std::string JsonText(const JsonLine& line) { return line.text + '}'; }

}  // namespace qbxflash
