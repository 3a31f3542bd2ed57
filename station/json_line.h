#pragma once
// One flat JSON object built field by field into one line of text, for the
// event lines a script reads and the report file. Strings are escaped so
// that the line is valid JSON whatever a file or port name holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbxflash {

struct JsonLine {
  std::string text = "{";  // the object so far, without its closing brace
};

void AddString(JsonLine& line, std::string_view key, std::string_view value);
void AddUnsigned(JsonLine& line, std::string_view key, uint64_t value);
void AddSigned(JsonLine& line, std::string_view key, int64_t value);
// Three decimals, as "1.250"; a value that is not finite, or 1e12 or more
// in magnitude, as null.
void AddDouble(JsonLine& line, std::string_view key, double value);
void AddBool(JsonLine& line, std::string_view key, bool value);
void AddNumberList(JsonLine& line, std::string_view key, const std::vector<uint64_t>& values);
void AddStringList(JsonLine& line, std::string_view key, const std::vector<std::string>& values);
// A list of objects, each built as a JsonLine of its own.
void AddObjectList(JsonLine& line, std::string_view key, const std::vector<JsonLine>& objects);

// The whole object, without a line end.
std::string JsonText(const JsonLine& line);

// A JSON string literal, quotes included: quotes, backslash and control
// characters escaped, valid UTF-8 as it is, each byte of invalid UTF-8 as
// U+FFFD (a file name on Linux is bytes, a JSON text is UTF-8).
std::string JsonString(std::string_view value);

}  // namespace qbxflash
