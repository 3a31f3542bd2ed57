#include "station/station_profile.h"

#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/hex_text.h"
#include "platform/regular_file.h"

namespace qbxflash {

namespace {

// Far more than any station's options: a bigger file is not a profile.
constexpr size_t kMostText = 1 << 20;

struct Reading {
  std::string path;
  std::string* why;
};

bool Refuse(const Reading& reading, unsigned line, const std::string& key, const std::string& text) {
  *reading.why = reading.path + ":" + std::to_string(line) + ": " + key + ": " + text;
  return false;
}

unsigned LineOf(const toml::node& node) { return static_cast<unsigned>(node.source().begin.line); }

bool ReadText(const std::string& path, std::string* text, std::string* why) {
  const OpenedFile opened = OpenRegularFile(path);
  if (opened.fd < 0) {
    *why = path + ": " + opened.why;
    return false;
  }
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(opened.fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || text->size() + static_cast<size_t>(got) > kMostText) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  const int error = got < 0 ? errno : 0;
  close(opened.fd);  // read only: a failed close loses nothing
  if (got == 0) return true;
  *why = path + ": " + (error != 0 ? std::strerror(error) : "larger than a station's profile can be (1 MiB)");
  return false;
}

const char* TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "a value";
  }
}

// An integer as the command line takes it: hex as hex, else decimal.
std::string IntegerText(const toml::value<int64_t>& integer) {
  const int64_t value = integer.get();
  // The base is a field of two bits, not a flag: octal and binary are in it too.
  const bool hex = (integer.flags() & toml::value_flags::format_as_hexadecimal) ==
                   toml::value_flags::format_as_hexadecimal;
  return hex && value >= 0 ? "0x" + FormatHex(static_cast<uint64_t>(value)) : std::to_string(value);
}

// One value (not an array) as an option; false for a type no option takes.
bool TakeValue(const Reading& reading, const std::string& key, const toml::node& node,
               std::vector<ProfileOption>* options) {
  ProfileOption option;
  option.name = key;
  option.line = LineOf(node);
  if (const auto* text = node.as_string()) {
    option.value = text->get();
  } else if (const auto* integer = node.as_integer()) {
    option.value = IntegerText(*integer);
  } else if (const auto* boolean = node.as_boolean()) {
    option.kind = boolean->get() ? ProfileValue::SwitchOn : ProfileValue::SwitchOff;
  } else {
    return Refuse(reading, option.line, key,
                  std::string(TypeName(node)) +
                      " is not an option's value (a string, an integer or true/false is)");
  }
  options->push_back(std::move(option));
  return true;
}

bool TakeOption(const Reading& reading, const std::string& key, const toml::node& node,
                std::vector<ProfileOption>* options) {
  const toml::array* items = node.as_array();
  if (items == nullptr) return TakeValue(reading, key, node, options);
  for (const toml::node& item : *items) {
    if (item.is_array() || item.is_table()) {
      return Refuse(reading, LineOf(item), key,
                    std::string(TypeName(item)) + " inside an array is not an option's value");
    }
    if (!TakeValue(reading, key, item, options)) return false;
  }
  return true;
}

bool TakeFile(const Reading& reading, const toml::node& node, StationProfile* profile) {
  const auto* text = node.as_string();
  if (text == nullptr) return Refuse(reading, LineOf(node), "file", "the firmware file's name is a string");
  profile->file = text->get();
  profile->fileLine = LineOf(node);
  return true;
}

bool TakeSlotText(const Reading& reading, const toml::table& table, const char* key, unsigned slotLine,
                  std::string* value) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return Refuse(reading, slotLine, "[[slot]]", std::string("it has no ") + key);
  const auto* text = node->as_string();
  if (text == nullptr || text->get().empty()) {
    return Refuse(reading, LineOf(*node), std::string("slot.") + key,
                  "a slot's " + std::string(key) + " is a string, not empty");
  }
  *value = text->get();
  return true;
}

bool TakeSlot(const Reading& reading, const toml::table& table, std::vector<ProfileSlot>* slots) {
  ProfileSlot slot;
  slot.line = LineOf(table);
  for (const auto& [key, node] : table) {
    if (key.str() != "name" && key.str() != "port") {
      return Refuse(reading, LineOf(node), "slot." + std::string(key.str()),
                    "not a slot's key (a slot has a name and a port)");
    }
  }
  if (!TakeSlotText(reading, table, "name", slot.line, &slot.name) ||
      !TakeSlotText(reading, table, "port", slot.line, &slot.port)) {
    return false;
  }
  for (const ProfileSlot& earlier : *slots) {
    if (earlier.name == slot.name) {
      return Refuse(reading, slot.line, "slot.name",
                    "\"" + slot.name + "\" names the slot of line " + std::to_string(earlier.line) +
                        " already");
    }
  }
  slots->push_back(std::move(slot));
  return true;
}

bool TakeSlots(const Reading& reading, const toml::node& node, StationProfile* profile) {
  const toml::array* tables = node.as_array();
  if (tables == nullptr || !tables->is_array_of_tables()) {
    return Refuse(reading, LineOf(node), "slot", "each slot is a [[slot]] table with a name and a port");
  }
  for (const toml::node& table : *tables) {
    if (!TakeSlot(reading, *table.as_table(), &profile->slots)) return false;
  }
  return true;
}

bool TakeKey(const Reading& reading, const std::string& key, const toml::node& node,
             StationProfile* profile) {
  if (key == "file") return TakeFile(reading, node, profile);
  if (key == "slot") return TakeSlots(reading, node, profile);
  if (node.is_table()) {
    return Refuse(reading, LineOf(node), key,
                  "a table where a value belongs (the keys are the options' names, as \"mqtt-ca\")");
  }
  return TakeOption(reading, key, node, &profile->options);
}

bool TakeTable(const Reading& reading, const toml::table& root, StationProfile* profile) {
  for (const auto& [key, node] : root) {
    if (!TakeKey(reading, std::string(key.str()), node, profile)) return false;
  }
  // The table keeps its keys sorted; the command line's order is the file's.
  std::stable_sort(profile->options.begin(), profile->options.end(),
                   [](const ProfileOption& a, const ProfileOption& b) { return a.line < b.line; });
  return true;
}

}  // namespace

bool ReadStationProfile(const std::string& path, StationProfile* profile, std::string* why) {
  std::string text;
  if (!ReadText(path, &text, why)) return false;
  const Reading reading{path, why};
  StationProfile read;
  try {
    const toml::table root = toml::parse(text, path);
    if (!TakeTable(reading, root, &read)) return false;
  } catch (const toml::parse_error& error) {
    *why = path + ":" + std::to_string(error.source().begin.line) + ": " + std::string(error.description());
    return false;
  }
  *profile = std::move(read);
  return true;
}

}  // namespace qbxflash
