/*
 * Turns headers and events into single lines of text and back. Writing escapes the fields and
 * joins them with tabs; parsing splits at the tabs first and unescapes afterwards, so a tab inside
 * a field is not taken for a separator. Writer and parser must agree on the number and order of
 * fields. The writers add the '\n', while the parsers expect it already taken off.
 */
#include "broker/spool_record.h"

#include <vector>

namespace qbxflash {
namespace {

constexpr std::string_view kMagic = "qbxflash-spool 1";

// A field's tabs, line ends and backslashes written as \t, \n, \r and \\,
// so that a field is never split and a line never ends inside one.
void AppendEscaped(std::string& line, std::string_view field) {
  for (char c : field) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
}

// A backslash at the very end, or before an unknown letter, fails the field and leaves out partly
// filled.
bool Unescape(std::string_view field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      *out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// The views point into line, which must outlive them. Empty fields are kept: a line ending in a
// tab gives an empty last field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::string SpoolHeaderLine(const SpoolHeader& header) {
  std::string line(kMagic);
  for (const std::string* field : {&header.url, &header.caFile, &header.certFile, &header.keyFile}) {
    line += '\t';
    AppendEscaped(line, *field);
  }
  return line + '\n';
}

bool ParseSpoolHeaderLine(std::string_view line, SpoolHeader* header) {
  std::vector<std::string_view> fields = Fields(line);
  if (fields.size() != 5 || fields[0] != kMagic) return false;
  return Unescape(fields[1], &header->url) && Unescape(fields[2], &header->caFile) &&
         Unescape(fields[3], &header->certFile) && Unescape(fields[4], &header->keyFile);
}

std::string SpoolRecordLine(const SpoolMessage& message) {
  std::string line = message.retain ? "r\t" : "-\t";
  // The flag, two tabs and the '\n' take 4 of the 8 spare bytes; a text with more escapes than the
  // rest holds makes the string grow.
  line.reserve(message.topic.size() + message.payload.size() + 8);
  AppendEscaped(line, message.topic);
  line += '\t';
  AppendEscaped(line, message.payload);
  return line + '\n';
}

bool ParseSpoolRecordLine(std::string_view line, SpoolMessage* message) {
  std::vector<std::string_view> fields = Fields(line);
  if (fields.size() != 3 || (fields[0] != "r" && fields[0] != "-")) return false;
  message->retain = fields[0] == "r";
  // An empty payload is accepted, an empty topic is not. message may be changed even when the
  // result is false.
  return Unescape(fields[1], &message->topic) && !message->topic.empty() &&
         Unescape(fields[2], &message->payload);
}

}  // namespace qbxflash
