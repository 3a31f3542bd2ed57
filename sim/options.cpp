/*
 * Turns the argument list into a SimConfig, a request for help or the version, or a complaint.
 * ParseCommandLine and ParseUnitFaults both walk their arguments through ApplyOption, which looks
 * a name up among the flags and then among the value handlers. A handler hands its text to one of
 * the small parsers and stores the result straight into the config; text a parser does not take
 * comes back as nullopt and ends up as a "bad value" complaint. The first complaint stops the
 * walk, and rules that join two options wait until the last argument is read.
 */
#include "sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "sim/unit_slot.h"

namespace qbxsim {

namespace {

constexpr long kMaxBaud = 10'000'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Also keeps the nanosecond sums within 64 bits: 86'400 s is 8.64e13 ns.
constexpr unsigned long long kMaxPowerOnSeconds = 86'400;

// A minus sign is refused up front because strtoull would accept "-1" and wrap it to the largest
// value. With base 16 a leading "0x" is accepted as well.
std::optional<unsigned long long> ParseUnsigned(const std::string& text, int base) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for this one.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// "12" is the decimal number 12, "@1F00" the address 0x1F00. The range is checked before the cast,
// which would otherwise silently cut the value to 32 bits.
std::optional<BlockSelector> ParseSelector(const std::string& text) {
  const bool byAddress = !text.empty() && text[0] == '@';
  const auto value = ParseUnsigned(byAddress ? text.substr(1) : text, byAddress ? 16 : 10);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return BlockSelector{byAddress, static_cast<std::uint32_t>(*value)};
}

// "SEL=REST" -> selector and REST.
std::optional<std::pair<BlockSelector, std::string>> SplitSelector(const std::string& text) {
  // Splits at the first '='. In "--extra=3=91 2E" ApplyOption has already cut off the name, so
  // "3=91 2E" arrives here and gives selector 3 and "91 2E".
  const auto equals = text.find('=');
  if (equals == std::string::npos) return std::nullopt;
  const auto selector = ParseSelector(text.substr(0, equals));
  if (!selector) return std::nullopt;
  return std::make_pair(*selector, text.substr(equals + 1));
}

std::optional<BlockBytes> ParseBlockBytes(const std::string& text, bool allowReadbackMark) {
  auto parts = SplitSelector(text);
  if (!parts) return std::nullopt;
  std::string& list = parts->second;
  // A '+' counts only as the last character and must be gone before ParseHexBytes, which rejects
  // it. Where the mark is not allowed it stays in the list, so the whole value is refused.
  const bool readback = allowReadbackMark && !list.empty() && list.back() == '+';
  if (readback) list.pop_back();
  const auto bytes = ParseHexBytes(list);
  if (!bytes) return std::nullopt;
  return BlockBytes{parts->first, *bytes, readback};
}

std::optional<BlockCount> ParseBlockCount(const std::string& text) {
  const auto parts = SplitSelector(text);
  if (!parts) return std::nullopt;
  const auto count = ParseUnsigned(parts->second, 10);
  if (!count || *count < 1 || *count > 256) return std::nullopt;
  return BlockCount{parts->first, static_cast<unsigned>(*count)};
}

std::optional<long> ParsePositive(const std::string& text, long max) {
  const auto value = ParseUnsigned(text, 10);
  // Compared in the wide type before narrowing, so a huge number is refused rather than wrapped
  // into range.
  if (!value || *value < 1 || *value > static_cast<unsigned long long>(max)) return std::nullopt;
  return static_cast<long>(*value);
}

// An empty text passes too; ParseSecondsAsNanos relies on that for ".5" and "2.".
bool AllDigits(const std::string& text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "1.5" -> 1'500'000'000: decimal, read exactly rather than through a double
// (which would also take "1e3", "inf" and "-0"); digits past the nanosecond
// are dropped.
std::optional<std::int64_t> ParseSecondsAsNanos(const std::string& text) {
  const auto point = text.find('.');
  const std::string whole = text.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
  // One side of the point may be empty but not both, so "." and "" are refused.
  if ((whole.empty() && fraction.empty()) || !AllDigits(whole) || !AllDigits(fraction)) return std::nullopt;
  const auto seconds = whole.empty() ? std::optional<unsigned long long>(0) : ParseUnsigned(whole, 10);
  if (!seconds || *seconds > kMaxPowerOnSeconds) return std::nullopt;
  // Pads or cuts to exactly nine digits, so the fraction reads as nanoseconds: "5" becomes
  // "500000000", and "1.5" gives 1'000'000'000 + 500'000'000. Nine digits also keep stoll from
  // throwing.
  fraction.resize(9, '0');
  const std::int64_t nanos = static_cast<std::int64_t>(*seconds) * kNanosPerSecond + std::stoll(fraction);
  // "86400.5" passes the check on whole seconds and is caught only here; "86400.0" is still
  // allowed.
  if (nanos > static_cast<std::int64_t>(kMaxPowerOnSeconds) * kNanosPerSecond) return std::nullopt;
  return nanos;
}

// Each handler stores its value and says whether it was acceptable.
using ValueHandler = std::function<bool(SimConfig&, const std::string&)>;

// The target keeps its old bytes when the value is refused. A repeated option overwrites, so the
// last one wins.
bool StoreBytes(Bytes& target, const std::string& value) {
  const auto bytes = ParseHexBytes(value);
  if (bytes) target = *bytes;
  return bytes.has_value();
}

// The member pointer picks the list, so one handler body serves every option of this shape. Each
// use appends an entry, in command-line order.
ValueHandler BlockBytesInto(std::vector<BlockBytes> UnitFaults::*list, bool allowReadbackMark) {
  return [list, allowReadbackMark](SimConfig& config, const std::string& value) {
    const auto entry = ParseBlockBytes(value, allowReadbackMark);
    if (entry) (config.faults.*list).push_back(*entry);
    return entry.has_value();
  };
}

ValueHandler BytesInto(Bytes UnitFaults::*field) {
  return [field](SimConfig& config, const std::string& value) {
    return StoreBytes(config.faults.*field, value);
  };
}

// Built on the first call and shared from then on. ApplyOption compares an iterator from one call
// with end() from another, which is valid only because both refer to this one map.
const std::map<std::string, ValueHandler>& ValueOptions() {
  static const std::map<std::string, ValueHandler> options = {
      {"--link",
       [](SimConfig& c, const std::string& v) {
         // Stored before it is judged; that does no harm, since a refused value makes both callers
         // discard the config it went into.
         c.linkPath = v;
         return !v.empty();
       }},
      {"--flash-out",
       [](SimConfig& c, const std::string& v) {
         c.flashOut = v;
         return !v.empty();
       }},
      {"--flash-out-each",
       [](SimConfig& c, const std::string& v) {
         c.flashOutEach = v;
         return !v.empty();
       }},
      {"--flash-in",
       [](SimConfig& c, const std::string& v) {
         c.flashIn = v;
         return !v.empty();
       }},
      {"--power-on-after",
       [](SimConfig& c, const std::string& v) {
         const auto nanos = ParseSecondsAsNanos(v);
         if (nanos) c.powerOnAfterNs = *nanos;
         return nanos.has_value();
       }},
      {"--baud",
       [](SimConfig& c, const std::string& v) {
         const auto baud = ParsePositive(v, kMaxBaud);
         if (baud) c.baud = *baud;
         return baud.has_value();
       }},
      {"--reset-reply", BytesInto(&UnitFaults::resetReply)},
      {"--mode-reply", BytesInto(&UnitFaults::modeReply)},
      {"--extra-after-reset", BytesInto(&UnitFaults::extraAfterReset)},
      {"--extra-after-mode", BytesInto(&UnitFaults::extraAfterMode)},
      {"--program-reply", BlockBytesInto(&UnitFaults::programReply, false)},
      {"--verify-reply", BlockBytesInto(&UnitFaults::verifyReply, true)},
      {"--extra", BlockBytesInto(&UnitFaults::extraAfterProgram, false)},
      {"--extra-after-verify", BlockBytesInto(&UnitFaults::extraAfterVerify, false)},
      {"--corrupt-verify",
       [](SimConfig& c, const std::string& v) {
         const auto entry = ParseBlockCount(v);
         if (entry) c.faults.corruptVerify.push_back(*entry);
         return entry.has_value();
       }},
      {"--silent-after",
       [](SimConfig& c, const std::string& v) {
         const auto count = ParseUnsigned(v, 10);
         // Zero is accepted here, unlike in the options that go through ParsePositive.
         if (count) c.faults.silentAfter = *count;
         return count.has_value();
       }},
      {"--unsolicited",
       [](SimConfig& c, const std::string& v) {
         const auto bytes = ParseHexBytes(v);
         if (bytes) c.faults.unsolicited.push_back(*bytes);
         return bytes.has_value();
       }},
      {"--unsolicited-every",
       [](SimConfig& c, const std::string& v) {
         const auto ms = ParsePositive(v, 86'400'000);
         if (ms) c.unsolicitedEveryMs = *ms;
         return ms.has_value();
       }},
  };
  return options;
}

// Starts from a fresh ParsedCommand, so a half-filled config never leaves with the complaint.
ParsedCommand BadUsage(std::string error) {
  ParsedCommand parsed;
  parsed.action = CommandAction::BadUsage;
  parsed.error = std::move(error);
  return parsed;
}

// Applies one "--name[=value]" (taking the value from the next argument when
// needed); an empty string on success, the complaint otherwise.
std::string ApplyOption(ParsedCommand& parsed, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& arg = args[i];
  const auto equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  static const std::map<std::string, bool SimConfig::*> flags = {{"--once", &SimConfig::once},
                                                                 {"--trace", &SimConfig::trace},
                                                                 {"--byte-pacing", &SimConfig::bytePacing},
                                                                 {"--empty", &SimConfig::empty}};
  const auto flag = flags.find(name);
  if (flag != flags.end()) {
    if (equals != std::string::npos) return name + " takes no value";
    parsed.config.*(flag->second) = true;
    return {};
  }
  const auto handler = ValueOptions().find(name);
  if (handler == ValueOptions().end()) return "unknown option " + arg;
  std::string value;
  if (equals != std::string::npos) {
    // May be empty: "--reset-reply=" is a valid empty list, while "--link=" is refused by its
    // handler.
    value = arg.substr(equals + 1);
  } else if (i + 1 < args.size()) {
    // Taken as it stands, even if it starts with dashes. Moving i on keeps the caller's loop from
    // reading the value as an option.
    value = args[++i];
  } else {
    return name + " needs a value";
  }
  if (!handler->second(parsed.config, value)) return "bad value for " + name + ": '" + value + "'";
  return {};
}

// Options of the line and the run rather than of one unit.
bool IsLineOption(const std::string& name) {
  // A new option outside UnitFaults must be named here too. Otherwise ParseUnitFaults would accept
  // it and then lose its value, since it copies out only the faults.
  static const char* const kNames[] = {
      "--link", "--flash-out",         "--flash-out-each", "--flash-in", "--power-on-after",
      "--baud", "--unsolicited-every", "--once",           "--trace",    "--byte-pacing",
      "--empty"};
  for (const char* known : kNames)
    if (name == known) return true;
  return false;
}

}  // namespace

// Parses into a scratch config that starts from the defaults, so on success faults is replaced,
// not added to, and on a complaint it is untouched.
std::string ParseUnitFaults(const std::vector<std::string>& args, UnitFaults& faults) {
  ParsedCommand parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = args[i].substr(0, args[i].find('='));
    if (IsLineOption(name)) return name + " is not a fault option";
    std::string error = ApplyOption(parsed, args, i);
    if (!error.empty()) return error;
  }
  faults = parsed.config.faults;
  return {};
}

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommand parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes effect as soon as it is reached: a bad option before it is still reported, anything
    // after it is not looked at.
    if (args[i] == "--help" || args[i] == "-h") return ParsedCommand{CommandAction::Help, {}, {}};
    if (args[i] == "--version") return ParsedCommand{CommandAction::Version, {}, {}};
    const std::string error = ApplyOption(parsed, args, i);
    if (!error.empty()) return BadUsage(error);
  }
  // Checked after the loop because --baud may come after --byte-pacing.
  if (parsed.config.bytePacing && parsed.config.baud == 0) return BadUsage("--byte-pacing needs --baud");
  if (!parsed.config.flashOutEach.empty()) {
    const std::string error = CheckEachPattern(parsed.config.flashOutEach);
    if (!error.empty()) return BadUsage("--flash-out-each: " + error);
  }
  return parsed;
}

}  // namespace qbxsim
