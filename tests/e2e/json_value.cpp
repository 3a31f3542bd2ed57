/*
 * Recursive-descent reading of one JSON text into a tree of JsonValue. ParseJson sets up a Reader,
 * which carries the text, the position and the first error through the helpers, and ReadValue
 * picks the helper for a value by its first character. Arrays and objects call ReadValue again one
 * level deeper, and each helper that succeeds leaves the position just past what it read. A false
 * result is passed straight up, so reading stops at the first fault.
 */
#include "e2e/json_value.h"

#include <cstdint>

namespace e2e {
namespace {

// Deep enough for any event or report; a runaway nesting fails instead of
// overflowing the stack.
constexpr int kMaxDepth = 32;

// Holds a reference to the text, not a copy, so the text must outlive the reader.
struct Reader {
  const std::string& text;
  size_t at = 0;
  std::string error;
};

// Keeps only the first reason, with the position at that moment. It returns false so that callers
// can report and give up in one statement.
bool Fail(Reader& reader, const std::string& why) {
  if (reader.error.empty()) reader.error = "at " + std::to_string(reader.at) + ": " + why;
  return false;
}

// The '\0' at the end of the text matches no character the grammar looks for, so callers need no
// bounds check of their own.
char Peek(const Reader& reader) { return reader.at < reader.text.size() ? reader.text[reader.at] : '\0'; }

void SkipBlanks(Reader& reader) {
  while (reader.at < reader.text.size()) {
    const char c = reader.text[reader.at];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++reader.at;
  }
}

bool Expect(Reader& reader, char wanted) {
  if (Peek(reader) != wanted) return Fail(reader, std::string("expected '") + wanted + "'");
  ++reader.at;
  return true;
}

// Past the character just looked at.
bool Consume(Reader& reader) {
  ++reader.at;
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Three bytes are enough, because four hex digits give at most 0xFFFF. For example 0xE9 takes the
// two-byte branch: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The four hex digits of a \u escape; surrogates are kept as they are,
// which is all a test's comparison needs.
bool ReadUnicodeEscape(Reader& reader, std::string& out) {
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexDigit(Peek(reader));
    if (digit < 0) return Fail(reader, "bad \\u escape");
    code = code * 16 + static_cast<uint32_t>(digit);
    ++reader.at;
  }
  AppendUtf8(out, code);
  return true;
}

bool ReadEscape(Reader& reader, std::string& out) {
  const char c = Peek(reader);
  ++reader.at;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': return ReadUnicodeEscape(reader, out);
    // Steps back so that the error gives the position of the character after the backslash.
    default: --reader.at; return Fail(reader, "bad escape");
  }
}

bool ReadString(Reader& reader, std::string& out) {
  if (!Expect(reader, '"')) return false;
  for (;;) {
    if (reader.at >= reader.text.size()) return Fail(reader, "unterminated string");
    const char c = reader.text[reader.at++];
    if (c == '"') return true;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20) return Fail(reader, "control character in a string");
    if (c != '\\') {
      out += c;
    } else if (!ReadEscape(reader, out)) {
      return false;
    }
  }
}

bool SkipDigits(Reader& reader) {
  if (!IsDigit(Peek(reader))) return Fail(reader, "expected a digit");
  while (IsDigit(Peek(reader))) ++reader.at;
  return true;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool ReadNumber(Reader& reader, std::string& out) {
  const size_t from = reader.at;
  if (Peek(reader) == '-') ++reader.at;
  // A leading zero stands alone: of "01" only the 0 is read, and the 1 left over makes the caller
  // fail.
  if (Peek(reader) == '0') {
    ++reader.at;
  } else if (!SkipDigits(reader)) {
    return false;
  }
  if (Peek(reader) == '.' && !(Consume(reader) && SkipDigits(reader))) return false;
  if (Peek(reader) == 'e' || Peek(reader) == 'E') {
    ++reader.at;
    if (Peek(reader) == '+' || Peek(reader) == '-') ++reader.at;
    if (!SkipDigits(reader)) return false;
  }
  out = reader.text.substr(from, reader.at - from);
  return true;
}

bool ReadWord(Reader& reader, const std::string& word, JsonValue::Kind kind, JsonValue& value) {
  // Only the word itself is compared. In "nullx" the x stays unread and fails in whatever comes
  // next.
  if (reader.text.compare(reader.at, word.size(), word) != 0) return Fail(reader, "unexpected character");
  reader.at += word.size();
  value.kind = kind;
  value.text = word;
  return true;
}

bool ReadValue(Reader& reader, JsonValue& value, int depth);

bool ReadArray(Reader& reader, JsonValue& value, int depth) {
  value.kind = JsonValue::Kind::Array;
  ++reader.at;
  SkipBlanks(reader);
  // An empty array is accepted only here. After a comma a value must follow, so "[1,]" fails.
  if (Peek(reader) == ']') return Consume(reader);
  for (;;) {
    value.items.emplace_back();
    // The reference to the last item stays valid during the call, since deeper levels add to that
    // item's own list and not to this one.
    if (!ReadValue(reader, value.items.back(), depth + 1)) return false;
    SkipBlanks(reader);
    if (Peek(reader) == ']') return Consume(reader);
    if (!Expect(reader, ',')) return false;
  }
}

bool ReadMember(Reader& reader, JsonValue& object, int depth) {
  SkipBlanks(reader);
  std::string name;
  if (!ReadString(reader, name)) return false;
  // Must come before members[name] below, which creates the entry.
  if (object.Has(name)) return Fail(reader, "\"" + name + "\" given twice");
  SkipBlanks(reader);
  if (!Expect(reader, ':')) return false;
  return ReadValue(reader, object.members[name], depth + 1);
}

bool ReadObject(Reader& reader, JsonValue& value, int depth) {
  value.kind = JsonValue::Kind::Object;
  ++reader.at;
  SkipBlanks(reader);
  if (Peek(reader) == '}') return Consume(reader);
  for (;;) {
    if (!ReadMember(reader, value, depth)) return false;
    SkipBlanks(reader);
    if (Peek(reader) == '}') return Consume(reader);
    if (!Expect(reader, ',')) return false;
  }
}

bool ReadValue(Reader& reader, JsonValue& value, int depth) {
  // The outermost value has depth 0, so 33 arrays may be nested if the innermost is empty; a value
  // inside that one would be at depth 33 and fails.
  if (depth > kMaxDepth) return Fail(reader, "nested too deeply");
  SkipBlanks(reader);
  const char c = Peek(reader);
  if (c == '{') return ReadObject(reader, value, depth);
  if (c == '[') return ReadArray(reader, value, depth);
  if (c == '"') {
    value.kind = JsonValue::Kind::String;
    return ReadString(reader, value.text);
  }
  if (c == '-' || IsDigit(c)) {
    value.kind = JsonValue::Kind::Number;
    return ReadNumber(reader, value.text);
  }
  if (c == 't') return ReadWord(reader, "true", JsonValue::Kind::Bool, value);
  if (c == 'f') return ReadWord(reader, "false", JsonValue::Kind::Bool, value);
  if (c == 'n') return ReadWord(reader, "null", JsonValue::Kind::Null, value);
  return Fail(reader, c == '\0' ? "unexpected end" : "unexpected character");
}

}  // namespace

// Also gives "" for a member that is an array or object, as their text is never filled; Has tells
// a missing member from an empty one.
std::string JsonValue::operator[](const std::string& key) const {
  const auto member = members.find(key);
  return member == members.end() ? std::string() : member->second.text;
}

// On failure the value keeps whatever was read up to the fault, and on success error is left
// untouched.
bool ParseJson(const std::string& text, JsonValue* value, std::string* error) {
  Reader reader{text, 0, {}};
  *value = JsonValue{};
  bool read = ReadValue(reader, *value, 0);
  SkipBlanks(reader);
  // One value must use up the whole text: "1 2" reads the 1, skips the blank and fails at position
  // 2.
  if (read && reader.at != text.size()) read = Fail(reader, "text after the value");
  if (!read) *error = reader.error;
  return read;
}

}  // namespace e2e
