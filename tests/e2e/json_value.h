#pragma once
// JSON as the end-to-end tests read qbxflash's events and reports: a
// strict reader of RFC 8259 text, so a line that is not JSON fails the
// test instead of being read leniently.
#include <map>
#include <string>
#include <vector>

namespace e2e {

// Objects keep their members, arrays their items, every scalar its text: a
// string without its quotes and with its escapes resolved, a number, true,
// false or null as written.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // The member's text; "" when there is no such member.
  std::string operator[](const std::string& key) const;
};

// The whole of text as one value, blanks around it allowed. False, with
// where and why in error, on anything RFC 8259 does not allow, and on a
// name given twice in one object.
bool ParseJson(const std::string& text, JsonValue* value, std::string* error);

}  // namespace e2e
