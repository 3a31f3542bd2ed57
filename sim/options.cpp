#include "sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace qbxsim {

namespace {

constexpr long max_baud = 10'000'000;

std::optional<unsigned long long> parse_unsigned(const std::string& text, int base) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::optional<BlockSelector> parse_selector(const std::string& text) {
  const bool by_address = !text.empty() && text[0] == '@';
  const auto value = parse_unsigned(by_address ? text.substr(1) : text, by_address ? 16 : 10);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return BlockSelector{by_address, static_cast<std::uint32_t>(*value)};
}

// "SEL=REST" -> selector and REST.
std::optional<std::pair<BlockSelector, std::string>> split_selector(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) return std::nullopt;
  const auto selector = parse_selector(text.substr(0, equals));
  if (!selector) return std::nullopt;
  return std::make_pair(*selector, text.substr(equals + 1));
}

std::optional<BlockBytes> parse_block_bytes(const std::string& text, bool allow_readback_mark) {
  auto parts = split_selector(text);
  if (!parts) return std::nullopt;
  std::string& list = parts->second;
  const bool readback = allow_readback_mark && !list.empty() && list.back() == '+';
  if (readback) list.pop_back();
  const auto bytes = parse_hex_bytes(list);
  if (!bytes) return std::nullopt;
  return BlockBytes{parts->first, *bytes, readback};
}

std::optional<BlockCount> parse_block_count(const std::string& text) {
  const auto parts = split_selector(text);
  if (!parts) return std::nullopt;
  const auto count = parse_unsigned(parts->second, 10);
  if (!count || *count < 1 || *count > 256) return std::nullopt;
  return BlockCount{parts->first, static_cast<unsigned>(*count)};
}

std::optional<long> parse_positive(const std::string& text, long max) {
  const auto value = parse_unsigned(text, 10);
  if (!value || *value < 1 || *value > static_cast<unsigned long long>(max)) return std::nullopt;
  return static_cast<long>(*value);
}

// Each handler stores its value and says whether it was acceptable.
using ValueHandler = std::function<bool(SimConfig&, const std::string&)>;

bool store_bytes(Bytes& target, const std::string& value) {
  const auto bytes = parse_hex_bytes(value);
  if (bytes) target = *bytes;
  return bytes.has_value();
}

ValueHandler block_bytes_into(std::vector<BlockBytes> UnitFaults::*list, bool allow_readback_mark) {
  return [list, allow_readback_mark](SimConfig& config, const std::string& value) {
    const auto entry = parse_block_bytes(value, allow_readback_mark);
    if (entry) (config.faults.*list).push_back(*entry);
    return entry.has_value();
  };
}

ValueHandler bytes_into(Bytes UnitFaults::*field) {
  return [field](SimConfig& config, const std::string& value) {
    return store_bytes(config.faults.*field, value);
  };
}

const std::map<std::string, ValueHandler>& value_options() {
  static const std::map<std::string, ValueHandler> options = {
      {"--link", [](SimConfig& c, const std::string& v) { c.link_path = v; return !v.empty(); }},
      {"--flash-out", [](SimConfig& c, const std::string& v) { c.flash_out = v; return !v.empty(); }},
      {"--baud",
       [](SimConfig& c, const std::string& v) {
         const auto baud = parse_positive(v, max_baud);
         if (baud) c.baud = *baud;
         return baud.has_value();
       }},
      {"--reset-reply", bytes_into(&UnitFaults::reset_reply)},
      {"--mode-reply", bytes_into(&UnitFaults::mode_reply)},
      {"--extra-after-reset", bytes_into(&UnitFaults::extra_after_reset)},
      {"--extra-after-mode", bytes_into(&UnitFaults::extra_after_mode)},
      {"--program-reply", block_bytes_into(&UnitFaults::program_reply, false)},
      {"--verify-reply", block_bytes_into(&UnitFaults::verify_reply, true)},
      {"--extra", block_bytes_into(&UnitFaults::extra_after_program, false)},
      {"--extra-after-verify", block_bytes_into(&UnitFaults::extra_after_verify, false)},
      {"--corrupt-verify",
       [](SimConfig& c, const std::string& v) {
         const auto entry = parse_block_count(v);
         if (entry) c.faults.corrupt_verify.push_back(*entry);
         return entry.has_value();
       }},
      {"--silent-after",
       [](SimConfig& c, const std::string& v) {
         const auto count = parse_unsigned(v, 10);
         if (count) c.faults.silent_after = *count;
         return count.has_value();
       }},
      {"--unsolicited",
       [](SimConfig& c, const std::string& v) {
         const auto bytes = parse_hex_bytes(v);
         if (bytes) c.faults.unsolicited.push_back(*bytes);
         return bytes.has_value();
       }},
      {"--unsolicited-every",
       [](SimConfig& c, const std::string& v) {
         const auto ms = parse_positive(v, 86'400'000);
         if (ms) c.unsolicited_every_ms = *ms;
         return ms.has_value();
       }},
  };
  return options;
}

ParsedCommand bad_usage(std::string error) {
  ParsedCommand parsed;
  parsed.action = CommandAction::bad_usage;
  parsed.error = std::move(error);
  return parsed;
}

// Applies one "--name[=value]" (taking the value from the next argument when
// needed); an empty string on success, the complaint otherwise.
std::string apply_option(ParsedCommand& parsed, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& arg = args[i];
  const auto equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  if (name == "--once" || name == "--trace") {
    if (equals != std::string::npos) return name + " takes no value";
    (name == "--once" ? parsed.config.once : parsed.config.trace) = true;
    return {};
  }
  const auto handler = value_options().find(name);
  if (handler == value_options().end()) return "unknown option " + arg;
  std::string value;
  if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    return name + " needs a value";
  }
  if (!handler->second(parsed.config, value)) return "bad value for " + name + ": '" + value + "'";
  return {};
}

}  // namespace

ParsedCommand parse_command_line(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return ParsedCommand{CommandAction::help, {}, {}};
    if (args[i] == "--version") return ParsedCommand{CommandAction::version, {}, {}};
    const std::string error = apply_option(parsed, args, i);
    if (!error.empty()) return bad_usage(error);
  }
  return parsed;
}

}  // namespace qbxsim
