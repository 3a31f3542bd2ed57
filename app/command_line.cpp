/*
 * Turns the arguments into a CommandLine, with the first problem found as text in line.error.
 * ParseCommandLine hands each argument to TakeArgument, which also takes its operands, and then
 * checks which options go together. An empty file name or a zero size means that the option was
 * not given; this works because empty operands and a size of zero are refused. Nothing is printed
 * here, so the caller has to look at error.
 */
#include "app/command_line.h"

#include <cstring>

#include "station/setting_refusals.h"

namespace qbxflash {

// Accepts one digit from 1 to 4, an equals sign and at least one more character: "2=/dev/ttyUSB0"
// gives 2 and "/dev/ttyUSB0", while "2=" and "5=/dev/ttyUSB0" are refused and leave mapping alone.
bool ParseComMapping(const std::string& text, std::pair<int, std::string>* mapping) {
  if (text.size() < 3 || text[1] != '=' || text[0] < '1' || text[0] > '4') return false;
  *mapping = {text[0] - '0', text.substr(2)};
  return true;
}

namespace {

void TakeComMapping(CommandLine& line, const std::string& value) {
  std::pair<int, std::string> mapping;
  if (value.empty()) {
    line.error = "--com needs a value N=DEVICE";
  } else if (ParseComMapping(value, &mapping)) {
    line.comMappings.push_back(mapping);
  } else {
    line.error = ComRefused("--com", value);
  }
}

// --check and --prepare take their files from the arguments after them; an
// empty one counts as missing, as it names no file to read or write.
bool HasOperands(int argc, const char* const* argv, int i, int count) {
  if (i + count >= argc) return false;
  for (int k = 1; k <= count; ++k) {
    if (*argv[i + k] == '\0') return false;
  }
  return true;
}

// i moves on only when the file is taken, so the loop in ParseCommandLine does not meet the file
// again as an argument of its own.
void TakeCheck(CommandLine& line, int argc, const char* const* argv, int& i) {
  if (!line.checkFile.empty()) {
    line.error = "--check is given twice";
  } else if (!HasOperands(argc, argv, i, 1)) {
    line.error = "--check needs a value FILE";
  } else {
    line.checkFile = argv[++i];
  }
}

void TakePrepare(CommandLine& line, int argc, const char* const* argv, int& i) {
  if (!line.prepareIn.empty()) {
    line.error = "--prepare is given twice";
  } else if (!HasOperands(argc, argv, i, 2)) {
    line.error = "--prepare needs two values IN OUT";
  } else {
    // Both names are set together, so a prepareIn that is not empty means there is an OUT as well.
    line.prepareIn = argv[++i];
    line.prepareOut = argv[++i];
  }
}

void TakeMaxSize(CommandLine& line, const std::string& value) {
  if (value.empty()) {
    line.error = "--max-size needs a value SIZE";
  } else if (!ParseSize(value, &line.maxSize)) {
    line.error = "--max-size wants a size such as 64M, not: " + value;
  }
}

// Takes argv[i] and the operands that belong to it; the index of the last
// argument taken.
int TakeArgument(CommandLine& line, int argc, const char* const* argv, int i) {
  const std::string arg = argv[i];
  if (arg == "--help" || arg == "-h") {
    line.showHelp = true;
  } else if (arg == "--version") {
    line.showVersion = true;
  } else if (arg == "--list-ports") {
    line.listPorts = true;
  } else if (arg == "--check") {
    TakeCheck(line, argc, argv, i);
  } else if (arg == "--prepare") {
    TakePrepare(line, argc, argv, i);
  } else if (arg == "--allow-overlap") {
    line.allowOverlap = true;
  } else if (arg == "--max-size") {
    // A missing operand becomes an empty string, which is then reported as a missing value. The
    // next argument is taken whatever it looks like, so "--max-size --help" complains about the
    // size.
    TakeMaxSize(line, i + 1 < argc ? argv[++i] : "");
  } else if (arg == "--com") {
    TakeComMapping(line, i + 1 < argc ? argv[++i] : "");
  } else if (arg.rfind("--com=", 0) == 0) {
    TakeComMapping(line, arg.substr(6));
  } else if (arg.size() > 1 && arg[0] == '-') {
    // A lone "-" does not count as an option and gets the message for an unexpected argument.
    line.error = "unknown option " + arg;
  } else {
    line.error = "unexpected argument " + arg;
  }
  return i;
}

// The three things besides the dialogue are one each.
std::string CombinationError(const CommandLine& line) {
  const bool check = !line.checkFile.empty();
  const bool prepare = !line.prepareIn.empty();
  if (check && prepare) return "--check and --prepare cannot be combined";
  if (check && line.listPorts) return "--check and --list-ports cannot be combined";
  if (prepare && line.listPorts) return "--prepare and --list-ports cannot be combined";
  return {};
}

}  // namespace

// Units are matched exactly, case included, and count in powers of 1024: "k" and "MB" are refused,
// and shift is then left as it was.
bool SizeShift(const std::string& unit, int* shift) {
  if (unit == "K" || unit == "KiB") {
    *shift = 10;
  } else if (unit == "M" || unit == "MiB") {
    *shift = 20;
  } else if (unit == "G" || unit == "GiB") {
    *shift = 30;
  } else if (unit.empty()) {
    *shift = 0;
  } else {
    return false;
  }
  return true;
}

bool ParseSize(const std::string& text, uint64_t* size) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Checked before multiplying: up to this bound, value * 10 + 9 still fits in 64 bits.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[digits++] - '0');
  }
  int shift = 0;
  if (!SizeShift(text.substr(digits), &shift)) return false;
  // "64M" has value 64 and shift 20, which gives 67108864. Comparing with the maximum shifted down
  // catches sizes whose top bits the shift would lose: with "G" the largest number allowed is
  // 17179869183.
  if (digits == 0 || value == 0 || value > (UINT64_MAX >> shift)) return false;
  *size = value << shift;
  return true;
}

const char* UsageText() {
  return "usage: qbxflash [--com N=DEVICE]... [--list-ports] [--help] [--version]\n"
         "       qbxflash --check FILE\n"
         "       qbxflash --prepare IN OUT [--allow-overlap] [--max-size SIZE]\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  // TakeArgument returns the index of the last argument it used: for "--prepare IN OUT" at index 1
  // that is 3, and the loop goes on at 4.
  for (int i = 1; i < argc && line.error.empty(); ++i) i = TakeArgument(line, argc, argv, i);
  if (line.error.empty()) line.error = CombinationError(line);
  if (line.error.empty() && (line.allowOverlap || line.maxSize != 0) && line.prepareIn.empty()) {
    line.error = "--allow-overlap and --max-size go with --prepare";
  }
  return line;
}

}  // namespace qbxflash
