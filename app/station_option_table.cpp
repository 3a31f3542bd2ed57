/*
 * Checks and stores the value of each command-line option, and lists the options with their
 * letters, commands, help and manual texts in one table. FindStationOption picks the row that fits
 * both the command and the name; the row's Take function then reads the value into the
 * OptionState. It returns an empty string when the value was taken and the message to show when it
 * was not. Most values go straight into state.line.options, but ports and COM devices are gathered
 * in the state itself, beside a flag that tells a given baud rate from the default.
 */
#include "app/station_option_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/command_line.h"
#include "base/characters.h"
#include "broker/mqtt_url.h"
#include "formats/format_table.h"
#include "link/port_tables.h"
#include "station/setting_refusals.h"

namespace qbxflash {

namespace {

// A mask for each command, so that a row of the table can name several with |. The tests are of
// the form (option.commands & CommandBit(command)) != 0, which needs a bit of its own for each
// command.
constexpr unsigned kWrite = CommandBit(StationCommand::Write);
constexpr unsigned kVerify = CommandBit(StationCommand::Verify);
constexpr unsigned kRead = CommandBit(StationCommand::Read);
constexpr unsigned kTerminal = CommandBit(StationCommand::Terminal);
constexpr unsigned kCheck = CommandBit(StationCommand::Check);
constexpr unsigned kPrepare = CommandBit(StationCommand::Prepare);
constexpr unsigned kPorts = CommandBit(StationCommand::Ports);
constexpr unsigned kPublish = CommandBit(StationCommand::Publish);
// The words that do one job and then end. station is left out, since --unit-id, which uses this
// mask, names one unit and a station serves one after another.
constexpr unsigned kUnit = kWrite | kVerify | kRead;
constexpr unsigned kStationWord = CommandBit(StationCommand::Station);
constexpr unsigned kRun = kUnit | kStationWord;  // every word that serves units
constexpr unsigned kFile = kWrite | kVerify | kCheck | kPrepare | kStationWord;  // every word that reads FILE

// A number as C writes it (0x for hex, a leading 0 for octal), whole.
bool ParseCNumber(const std::string& text, uint64_t* value) {
  // strtoull would skip a leading space and take a sign, turning "-1" into the largest 64-bit
  // number, so these are refused before it sees the text. An empty text has to go too: it would
  // pass the test below as the number 0.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but never clears it, so a value left from an earlier call
  // would look like a failure.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. "08" stops at the 8,
  // which is no octal digit, and is refused below.
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // end must stand at the terminator, or something was left over, as in "12x". The target is
  // written only after this test, so on failure the caller's value stays as it was.
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // Accepts what is above 0 and at most 86400, so "0.5" and "86400" pass and "0" does not. strtod
  // also reads "nan", for which both comparisons are false, so isfinite is what keeps it out. As
  // in ParseCNumber, the target is written only on success.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > 86400) return false;
  *seconds = parsed;
  return true;
}

// "COM5", "com12": meant as a COM port, but not one of the four there are.
bool IsOtherComName(const std::string& port) {
  const std::string upper = UpperCase(port);
  // At least one character has to follow COM, so "COM" by itself is left to count as a path.
  if (upper.size() < 4 || upper.compare(0, 3, "COM") != 0) return false;
  for (size_t i = 3; i < upper.size(); ++i) {
    // Anything but digits after COM makes it a path as well, such as "COMX" or "com1a".
    if (upper[i] < '0' || upper[i] > '9') return false;
  }
  // With the shape settled, only the number decides: ComPortNumber gives 0 for a name that is not
  // one of the known ports, so "COM5" is refused where "COM4" goes through.
  return ComPortNumber(port) == 0;
}

// Keeps the port as typed and does not look up its device, so here it makes no difference whether
// a --com comes before or after the --port it serves. Ports gather in state.ports, not in
// options.ports, because the latter already holds the COM2 default and a first --port would be
// added to it.
std::string TakePort(OptionState& state, const std::string& value) {
  // Needs state.line.command set before the first option is taken. With read or terminal a second
  // --port stops here; with write, verify or station it adds a unit.
  if (!state.ports.empty() && !TakesSeveralPorts(state.line.command)) return "--port is given twice";
  if (value.empty() || IsOtherComName(value)) {
    return "--port wants COM1 to COM4 or a device path, not: \"" + value + "\"";
  }
  state.ports.push_back(value);
  // One empty name for each port keeps slotNames in step with ports, so that the entries at one
  // index describe the same slot.
  state.slotNames.emplace_back();
  return {};
}

std::string TakeBaud(OptionState& state, const std::string& value) {
  uint64_t number = 0;
  // The bound comes before the cast, so a huge number cannot be cut down by a narrower long into
  // something that looks like a valid rate. The rate may be written in hex too: 0x2580 is 9600.
  if (!ParseCNumber(value, &number) || number > 115200 || !IsLineRate(static_cast<long>(number))) {
    return BaudRefused("--baud", value);
  }
  state.line.options.baud = static_cast<long>(number);
  // 19200 typed by the user equals the default, so only this flag shows that the option was given.
  state.baudGiven = true;
  return {};
}

std::string TakeCom(OptionState& state, const std::string& value) {
  std::pair<int, std::string> mapping;
  // The pair is the COM number and the device; it is local, so a refused mapping leaves comDevices
  // untouched.
  if (!ParseComMapping(value, &mapping)) return ComRefused("--com", value);
  // A later --com for the same number replaces the earlier one.
  state.comDevices[mapping.first] = mapping.second;
  return {};
}

std::string TakeTimeout(OptionState& state, const std::string& value) {
  // ParseSeconds writes into the option itself, but only on success, so a refused text leaves the
  // default of 2 seconds or an earlier value in place.
  if (ParseSeconds(value, &state.line.options.timeoutSeconds)) return {};
  return TimeoutRefused("--timeout", value);
}

std::string TakeWaitUnit(OptionState& state, const std::string& value) {
  // 0 means that the reset is sent once. It cannot be typed, as ParseSeconds refuses it; leaving
  // the option out is the way to get it.
  if (ParseSeconds(value, &state.line.options.waitUnitSeconds)) return {};
  return "--wait-unit wants seconds above 0, not: " + value;
}

std::string TakeRetries(OptionState& state, const std::string& value) {
  uint64_t number = 0;
  // 0 is accepted and means no second try. The upper bound also keeps the cast to int below from
  // losing anything.
  if (!ParseCNumber(value, &number) || number > kMostRetries) return RetriesRefused("--retries", value);
  state.line.options.retries = static_cast<int>(number);
  return {};
}

std::string TakeMaxSize(OptionState& state, const std::string& value) {
  // Used by two rows of the table with one field behind them: for write, verify and station the
  // limit is on FILE's blocks, for prepare on the length of OUT.
  if (ParseSize(value, &state.line.options.maxSize)) return {};
  return "--max-size wants a size such as 64M, not: " + value;
}

// A file the user names: an empty name would be taken for none at all.
std::string TakeFileName(const char* option, std::string& target, const std::string& value) {
  // The option's name is passed in only for the message. Nothing but emptiness is tested: whether
  // the file exists or can be opened is not looked at here. A repeated option replaces the earlier
  // name.
  if (value.empty()) return std::string(option) + " wants a file name, not an empty one";
  target = value;
  return {};
}

std::string TakeReport(OptionState& state, const std::string& value) {
  // The target is passed as a reference to the option's field, so all that these short functions
  // add is the option's spelling and where its value goes.
  return TakeFileName("--report", state.line.options.report, value);
}

std::string TakeLog(OptionState& state, const std::string& value) {
  return TakeFileName("--log", state.line.options.log, value);
}

// A name for the plant's records: an empty one would name nothing.
std::string TakeName(const char* option, std::string& target, const std::string& value) {
  // Apart from its message this works like TakeFileName: a refused value leaves the field alone,
  // and its default "" stands for not given.
  if (value.empty()) return std::string(option) + " wants a name, not an empty one";
  target = value;
  return {};
}

std::string TakeStation(OptionState& state, const std::string& value) {
  return TakeName("--station", state.line.options.station, value);
}

std::string TakeOperator(OptionState& state, const std::string& value) {
  return TakeName("--operator", state.line.options.operatorName, value);
}

std::string TakeWorkOrder(OptionState& state, const std::string& value) {
  return TakeName("--work-order", state.line.options.workOrder, value);
}

std::string TakeUnitId(OptionState& state, const std::string& value) {
  return TakeName("--unit-id", state.line.options.unitId, value);
}

std::string TakeMqtt(OptionState& state, const std::string& value) {
  MqttUrl url;
  std::string why;
  // Parsed only to refuse a bad URL while the command line is being read. url is dropped and the
  // text is kept, so its parts have to be parsed again where they are needed.
  if (!ParseMqttUrl(value, &url, &why)) return "--mqtt: " + why;
  state.line.options.mqtt = value;
  return {};
}

std::string TakeMqttCa(OptionState& state, const std::string& value) {
  return TakeFileName("--mqtt-ca", state.line.options.mqttCa, value);
}

std::string TakeMqttCert(OptionState& state, const std::string& value) {
  return TakeFileName("--mqtt-cert", state.line.options.mqttCert, value);
}

std::string TakeMqttKey(OptionState& state, const std::string& value) {
  return TakeFileName("--mqtt-key", state.line.options.mqttKey, value);
}

std::string TakeMqttPasswordFile(OptionState& state, const std::string& value) {
  return TakeFileName("--mqtt-password-file", state.line.options.mqttPasswordFile, value);
}

std::string TakeSpool(OptionState& state, const std::string& value) {
  return TakeFileName("--spool", state.line.options.spool, value);
}

std::string TakeSpoolMax(OptionState& state, const std::string& value) {
  // ParseSize writes straight into the field, so a size of 0 may already have replaced the default
  // of 256 MiB when it is refused; the caller must stop on the message and not go on with the
  // options.
  if (ParseSize(value, &state.line.options.spoolMax) && state.line.options.spoolMax > 0) return {};
  return "--spool-max wants a size such as 256M, not: " + value;
}

std::string TakeMetrics(OptionState& state, const std::string& value) {
  return TakeFileName("--metrics", state.line.options.metrics, value);
}

std::string TakeProbe(OptionState& state, const std::string& value) {
  // Fractions are allowed: "0.5" is stored in place of the default 1.0, while "0" is refused.
  if (ParseSeconds(value, &state.line.options.probeSeconds)) return {};
  return "--probe wants seconds above 0, not: " + value;
}

std::string TakeGoneAfter(OptionState& state, const std::string& value) {
  if (ParseSeconds(value, &state.line.options.goneAfterSeconds)) return {};
  return "--gone-after wants seconds above 0, not: " + value;
}

std::string TakeCount(OptionState& state, const std::string& value) {
  uint64_t number = 0;
  // In the options 0 stands for no limit, so a typed 0 is refused and not taken as a station that
  // never ends.
  if (!ParseCNumber(value, &number) || number == 0)
    return "--count wants a number of units above 0, not: " + value;
  state.line.options.count = number;
  return {};
}

std::string TakeJournal(OptionState& state, const std::string& value) {
  return TakeFileName("--journal", state.line.options.journal, value);
}

std::string TakeSerialAt(OptionState& state, const std::string& value) {
  uint64_t address = 0;
  // The number is held in 64 bits so that the bound can be tested: 0xFFFFFFFF passes, while
  // 0x100000000 is refused, which the cast to 32 bits would otherwise turn into 0.
  if (!ParseCNumber(value, &address) || address > 0xFFFFFFFFu) {
    return "--serial-at wants an address below 2^32, not: " + value;
  }
  state.line.options.serialAt = static_cast<uint32_t>(address);
  // Address 0 is a valid place and also the field's default, so this flag is what says that the
  // option was given.
  state.line.options.serialGiven = true;
  return {};
}

std::string TakeSerialFormat(OptionState& state, const std::string& value) {
  // Only an empty text is refused at this point; any other is kept as typed, without a comparison
  // with the listed forms.
  if (value.empty()) return "--serial-format wants u16le, u16be, u32le, u32be, dec:N or hex:N";
  state.line.options.serialFormat = value;
  return {};
}

std::string TakeSerialFile(OptionState& state, const std::string& value) {
  return TakeFileName("--serial-file", state.line.options.serialFile, value);
}

std::string TakeSerialStart(OptionState& state, const std::string& value) {
  // The number follows C's rules, so a leading zero means octal: 0100 starts at 64, and 0089 is
  // refused. ParseCNumber leaves the field alone when it fails.
  if (!ParseCNumber(value, &state.line.options.serialStart))
    return "--serial-start wants a number, not: " + value;
  // 0 may be the first number, so the flag and not the value tells that a start was given.
  state.line.options.serialStartGiven = true;
  return {};
}

std::string TakeFormat(OptionState& state, const std::string& value) {
  // Gives a pointer to the format, or null for a word it does not know. The options keep that
  // pointer, not a copy of the format.
  const FirmwareFormat* format = FormatOfWord(value);
  if (state.line.command == StationCommand::Read) {
    // read produces OUT, so it needs a format that has a write function; a format without one is
    // refused, with a message made from WrittenFormatWords. The other commands read FILE and take
    // any known format.
    if (format == nullptr || format->write == nullptr) {
      return "--format wants " + WrittenFormatWords() + ", not: \"" + value + "\"";
    }
  } else if (format == nullptr) {
    return "--format wants " + FormatWords() + ", not: \"" + value + "\"";
  }
  // Both branches have returned on null, so forced is only ever set to a real format here.
  state.line.options.format.forced = format;
  return {};
}

std::string TakeBase(OptionState& state, const std::string& value) {
  uint64_t address = 0;
  // The last address taken is 0xFFFFFFFF; as with --serial-at, the wider variable keeps 2^32 from
  // turning into 0.
  if (!ParseCNumber(value, &address) || address > 0xFFFFFFFFu) {
    return "--base wants an address below 2^32, not: " + value;
  }
  state.line.options.format.options.base = static_cast<uint32_t>(address);
  // Base 0 is a usable address, so a flag has to say that it was given.
  state.line.options.format.options.baseGiven = true;
  return {};
}

// The profile itself is read before the other options (see
// station_command_line.cpp); here only its name is kept.
std::string TakeProfile(OptionState& state, const std::string& value) {
  return TakeFileName("--profile", state.line.options.profile, value);
}

// The switches.
template <bool StationOptions::*kField>
std::string TakeSwitch(OptionState& state, const std::string& /*value*/) {
  // The field is a template argument, so each switch gets a function of its own with the same
  // signature as the others, which lets the table hold it like any Take function. A switch can
  // only be turned on here; value is ignored, and giving it twice changes nothing.
  state.line.options.*kField = true;
  return {};
}

std::string TakeHelp(OptionState& state, const std::string& /*value*/) {
  // Sets a flag and does not stop anything by itself. RunStationCommand prints the help only when
  // the line has no error.
  state.line.showHelp = true;
  return {};
}

// The manual texts are man page source: a line that begins with a dot is a macro call, so running
// text must not be broken just before a dot, and \- is a plain minus sign. Raw strings keep the
// backslashes as they are written here.
const char kPortManual[] = R"(The unit's port:
.BR COM1 " to " COM4
(either case), which are
.BI /dev/ttyS n\-1
unless
.B \-\-com
maps them, or a device path
.RI ( /dev/ttyUSB0 ,
a
.I /dev/serial/by\-id/
name, a pseudo\-terminal of
.BR qbxsim (1));
another COM name
.RB ( COM5 ", " com12 )
is a usage error.
Default: the ports
.B QBXFLASH_PORT
names (see
.BR ENVIRONMENT ),
else
.BR COM2 .
The port is opened as the dialogue opens it: exclusively, raw 8N1 with
RTS/CTS handshake.
Given once for each unit, it serves several at once (see
.BR "Several units at once" ).)";

// The .IP starts a second paragraph at the indentation of the option's text; .PP there would fall
// back to the margin.
const char kReportManual[] = R"(Write one JSON object on what the command did to
.I FILE
when it ends, however it ends (once its command line has been read): done,
failed, refused file, or stopped by Ctrl\-C or SIGTERM.
.I FILE
is written through a temporary file beside it and renamed, so a reader
never finds half a report.
Before the port is opened, a report from before is removed: whatever ends
the command, even SIGKILL or a power cut, then leaves this command's report
or none, never an earlier unit's.
The report takes the mode and owner of the one it replaces.
A symbolic link to a regular file is followed (the link stays), as
.BR prepare 's
.I OUT
is; a path that is not a regular file (a device, a FIFO, a folder), a link
another user planted in a shared folder, or a folder where no file can be
made is refused before the port is opened, with exit status 2 and no
report.
A report that cannot be written when the command ends (a full disk) is told
on standard error and leaves no report; the exit status stays the
command's.
.IP
.IR FILE ,
.IR OUT ,
the report and the log must be files of their own: two of them that are
one file (the same file by its device and inode, or the same path before
it exists) are refused with exit status 2 before the port is opened, and
nothing is written.)";

// Shown by --help, not in the manual, so it is plain text. Indented puts 22 blanks after each line
// break, which is why the lines start at the margin here; the example keeps its two extra blanks
// and lands two columns further in. There is no line break at the end, as Indented adds it.
const char kLogHelp[] = R"(every byte both ways, one line per burst, e.g.
  2026-12-24T06:31:02.123Z > F1 A5
'>' to the unit, '<' from it, UTC to the millisecond;
a burst ends when the other side sends, when the unit
falls quiet, or after 256 bytes. FILE is appended to or
created once the port is open; it must be a regular file
(not /dev/null))";

// A row holds the long name, the letter or 0, the value's name or nullptr when it takes none, the
// commands, the Take function, the help and the manual text. A name may have several rows when its
// meaning depends on the command, as --retries has for write and read; their masks must not
// overlap, since FindStationOption stops at the first match and the help would print both. The
// help shows the rows in this order. Help texts carry no line break at their end, because Indented
// adds one.
const std::vector<StationOption> kOptions = {
    {"--port", 'p', "P", kWrite | kVerify | kStationWord, TakePort,
     "COM1 to COM4 or a device path (default COM2);\n"
     "repeat it for several units at once, each on its own port;\n"
     "without it, the ports $QBXFLASH_PORT names",
     kPortManual},
    {"--port", 'p', "P", kRead | kTerminal, TakePort,
     "COM1 to COM4 or a device path (default COM2)\n"
     "unless $QBXFLASH_PORT names one",
     R"(The unit's port, as for
.B write
and
.BR verify ;
given once.)"},
    {"--baud", 'b', "R", kRun | kTerminal, TakeBaud,
     "9600, 19200, 38400, 57600 or 115200 (default 19200)\n"
     "unless $QBXFLASH_BAUD gives one",
     R"(9600, 19200, 38400, 57600 or 115200 bit/s; default
.BR QBXFLASH_BAUD 's
(see
.BR ENVIRONMENT ),
else 19200.)"},
    {"--com", 0, "N=DEVICE", kRun | kTerminal, TakeCom,
     "COM N is DEVICE (default /dev/ttyS(N-1)); repeatable",
     R"(The device of COM port
.I N
(1 to 4) for
.BR \-\-port ;
may be given once for each port.)"},
    {"--timeout", 0, "SECONDS", kRun, TakeTimeout,
     "how long a reply may take to begin and the line may\n"
     "pause inside one (default 2)",
     R"(How long a reply of the unit may take to begin, and how long the line may
pause inside a reply or a read\-back (also how long the unit may hold CTS
off while a byte waits to be sent); default 2, fractions allowed.
When it passes, the command ends with exit status 4.)"},
    {"--json", 0, nullptr, kRun, TakeSwitch<&StationOptions::json>,
     "one JSON object a line on standard output for each\n"
     "event: start, unit, block, result",
     R"(Tell the command's events on standard output as JSON, one object a line
(see
.BR "OUTPUT OF THE COMMANDS" ).)"},
    {"--report", 0, "FILE", kRun, TakeReport,
     "one JSON object in FILE however the command ends,\n"
     "written whole or not at all",
     kReportManual},
    {"--station", 0, "NAME", kRun, TakeStation,
     "the station's name in every JSON event and the report\n"
     "(default the host name)",
     R"(The station's name, as
.B station
in every JSON event and in the report; default the host name.)"},
    {"--operator", 0, "NAME", kRun, TakeOperator,
     "who runs the command, as \"operator\" in every JSON\n"
     "event and the report",
     R"(Who runs the command, as
.B operator
in every JSON event and in the report.)"},
    {"--work-order", 0, "TEXT", kRun, TakeWorkOrder,
     "the work order, as \"work_order\" in every JSON event\n"
     "and the report",
     R"(The work order the units are programmed for, as
.B work_order
in every JSON event and in the report.)"},
    {"--unit-id", 0, "TEXT", kUnit, TakeUnitId,
     "the unit's serial number or label, as \"unit_id\" in\n"
     "every JSON event and the report; one port only",
     R"(The unit's own id (its serial number or label), as
.B unit_id
in every JSON event and in the report.
It names one unit: given with several
.B \-\-port
options it is a usage error.)"},
    {"--quiet", 'q', nullptr, kRun, TakeSwitch<&StationOptions::quiet>, "no progress line on standard error",
     "No progress line on standard error."},
    {"--retries", 0, "N", kWrite | kStationWord, TakeRetries,
     "send a block whose reply or read-back is wrong up to\n"
     "N times more (0 to 100, default 2)",
     R"(Send a block whose reply or read\-back is wrong up to
.I N
more times (0 to 100); default 2.)"},
    {"--retries", 0, "N", kRead, TakeRetries,
     "with --confirm: read a block up to N times more until\n"
     "two reads agree (0 to 100, default 2)",
     R"(With
.BR \-\-confirm :
read a block up to
.I N
more times until two reads agree (0 to 100); default 2.)"},
    {"--skip-same", 0, nullptr, kWrite | kStationWord, TakeSwitch<&StationOptions::skipSame>,
     "read each block first, program only those that differ",
     R"(Read each block first and program only those the unit does not hold
already; the others are reported as skipped.)"},
    {"--keep-unwritten", 0, nullptr, kWrite | kStationWord, TakeSwitch<&StationOptions::keepUnwritten>,
     "read each block FILE gives only in part and keep the\n"
     "unit's own bytes where FILE has none",
     R"(Keep the unit's own bytes where
.I FILE
has no data: a block
.I FILE
gives only in part is read from the unit first and programmed with the
unit's bytes around
.IR FILE 's,
and verified as programmed; blocks
.I FILE
gives whole are not read, and blocks it does not touch are not sent.
A station's serial number counts as
.IR FILE 's
bytes.
Calibration values or a serial number kept in a block beside the firmware
so survive a write; without the option such a block is programmed with
0xFF where
.I FILE
has no data.
A block whose read fails fails the write: it is not programmed.
With
.B \-\-skip\-same
that one read also tells whether the block is to be programmed.)"},
    {"--keep-unwritten", 0, nullptr, kVerify, TakeSwitch<&StationOptions::keepUnwritten>,
     "compare only the bytes FILE gives, not the 0xFF\n"
     "around them in a block it gives only in part",
     R"(Compare only the bytes
.I FILE
gives: in a block it gives only in part the unit's other bytes may hold
anything, as a
.B write \-\-keep\-unwritten
leaves them.
Without it every byte of each block
.I FILE
touches is compared, 0xFF where
.I FILE
has no data.)"},
    {"--dry-run", 0, nullptr, kWrite, TakeSwitch<&StationOptions::dryRun>,
     "everything but programming (the handshakes, the reads\n"
     "--skip-same needs), reporting which blocks would be\n"
     "programmed; exit status 0",
     R"(Program nothing; the handshakes, and with
.B \-\-skip\-same
each block read, are as in a write, and each block that would be
programmed is told (a plain line, a
.B would\-program
block event, the report's
.BR would_write ).
Not one Program Block command is sent.
The exit status is 0 when the unit answered as it should.)"},
    {"--wait-unit", 0, "SECONDS", kWrite, TakeWaitUnit,
     "repeat the reset about every half second until the\n"
     "unit answers, for up to SECONDS",
     R"(Repeat the reset about every half second until the unit answers, for up to
.IR SECONDS ,
so a unit may be switched on after the command has started.
Without it the reset is sent once.)"},
    {"--max-size", 0, "SIZE", kWrite | kVerify | kStationWord, TakeMaxSize,
     "refuse a file whose blocks exceed SIZE bytes (K, M\n"
     "or G after the number; default 64M)",
     R"(The most bytes
.IR FILE 's
blocks may take (256 a block), in bytes, or with
.BR K ", " M " or " G
(KiB, MiB, GiB) after the number; default
.BR 64M .
A larger file is refused before any of its blocks is held and before the
port is opened (exit status 2).)"},
    {"--format", 0, "WORD", kFile, TakeFormat,
     "FILE's format: srec, ihex, elf or bin (default: told\n"
     "by its first bytes)",
     R"(Read
.I FILE
as S\-records
.RB ( srec ),
Intel HEX
.RB ( ihex ),
ELF
.RB ( elf )
or a raw binary
.RB ( bin ,
which wants
.BR \-\-base ),
whatever its first bytes say.
Without it the format is told by them (see
.BR COMMANDS ).)"},
    {"--base", 0, "ADDRESS", kFile, TakeBase,
     "read FILE as a raw binary whose first byte goes at\n"
     "ADDRESS (0x10000 for hex)",
     R"(Read
.I FILE
as a raw binary, its first byte at
.I ADDRESS
(a number as C writes it:
.B 0x10000
or 65536) and the others after it.
A file that begins with the mark of an S\-record, Intel HEX or ELF file is
refused with it (exit status 2), as the mark says it is no raw binary, unless
.B \-\-format bin
is given too.)"},
    {"--format", 0, "WORD", kRead, TakeFormat,
     "OUT's format: srec, ihex or bin (default: by OUT's\n"
     "ending: .hex, .ihex Intel HEX, .bin raw binary, else\n"
     "S-records)",
     R"(Write
.I OUT
as S\-records
.RB ( srec ),
Intel HEX
.RB ( ihex )
or a raw binary
.RB ( bin )
that holds exactly the bytes asked for.
Without it
.IR OUT 's
ending says:
.BR .hex " or " .ihex
(either case) Intel HEX,
.B .bin
a raw binary, anything else
.RB ( .s19 ", " .srec ", " .mot )
S\-records.)"},
    {"--confirm", 0, nullptr, kRead, TakeSwitch<&StationOptions::confirm>,
     "read each block twice, and again until two reads\n"
     "agree (up to --retries more)",
     R"(Read each block twice, and again until two reads agree, up to
.B \-\-retries
more times; a block whose reads never agree fails the read (see
.BR read ).)"},
    {"--log", 0, "FILE", kTerminal, TakeLog, kLogHelp,
     R"(Log every byte sent and received, with its direction and a time stamp, to
.IR FILE :
appended to it (an existing log is kept), or a new file.
It is opened once the port is open, so a port that does not open leaves
.I FILE
as it was; a path that is not a regular file, or a link another user
planted in a shared folder, is refused before the port.)"},
    {"--allow-overlap", 0, nullptr, kPrepare, TakeSwitch<&StationOptions::allowOverlap>,
     "where records give one byte two values, write the\n"
     "later record's value",
     R"(As
.B \-\-allow\-overlap
with
.BR \-\-prepare .)"},
    {"--max-size", 0, "SIZE", kPrepare, TakeMaxSize, "the longest OUT to write (default 64M)",
     R"(As
.B \-\-max\-size
with
.BR \-\-prepare .)"},
    {"--mqtt", 0, "URL", kRun, TakeMqtt,
     "publish every event to a plant's MQTT broker:\n"
     "mqtt://[USER@]HOST[:PORT][/PREFIX] or mqtts://...",
     R"(Publish every event, as its JSON line, to the MQTT broker at
.IR URL :
.BI mqtt:// \fR[\fPUSER\fB@\fP\fR]\fPHOST\fR[\fP:PORT\fR][\fP/PREFIX\fR]\fP
or
.B mqtts://
for TLS (see
.BR "RESULTS TO A PLANT" ).
The password is never part of
.IR URL :
it comes from
.B QBXFLASH_MQTT_PASSWORD
or
.BR \-\-mqtt\-password\-file .
A broker that cannot be reached never slows or fails the command: its
events wait in the spool.)"},
    {"--mqtt", 0, "URL", kPublish, TakeMqtt,
     "the broker to send the spool to (default: the one each\n"
     "command meant)",
     R"(The broker to send the spooled events to; without it each command's events
go to the broker that command named.)"},
    {"--mqtt-ca", 0, "FILE", kRun | kPublish, TakeMqttCa,
     "mqtts: trust the CA certificates in FILE instead of\n"
     "the system's",
     R"(With
.BR mqtts:// :
trust the certificate authorities in
.I FILE
(PEM) instead of the system's.)"},
    {"--mqtt-cert", 0, "FILE", kRun | kPublish, TakeMqttCert, "mqtts: the station's client certificate",
     R"(With
.BR mqtts:// :
the station's client certificate (PEM), with
.BR \-\-mqtt\-key .)"},
    {"--mqtt-key", 0, "FILE", kRun | kPublish, TakeMqttKey, "mqtts: the client certificate's key",
     R"(The private key of
.BR \-\-mqtt\-cert 's
certificate (PEM).)"},
    {"--mqtt-password-file", 0, "FILE", kRun | kPublish, TakeMqttPasswordFile,
     "the broker's password, the first line of FILE\n"
     "(default: $QBXFLASH_MQTT_PASSWORD)",
     R"(The broker's password: the first line of
.IR FILE ,
which others must not be able to read.
Without it the password is
.BR QBXFLASH_MQTT_PASSWORD 's,
if set.
It is never printed, logged or written to the spool or the report.)"},
    {"--spool", 0, "DIR", kRun | kPublish, TakeSpool,
     "where events wait for the broker (default\n"
     "$XDG_STATE_HOME/qbxflash/spool)",
     R"(The folder where events wait until the broker has acknowledged them;
default
.IR $XDG_STATE_HOME/qbxflash/spool ,
else
.IR ~/.local/state/qbxflash/spool .)"},
    {"--spool-max", 0, "SIZE", kRun, TakeSpoolMax,
     "refuse to start when SIZE bytes of events wait in the\n"
     "spool already (default 256M)",
     R"(The most bytes of events that may wait in the spool (K, M or G after
the number); default
.BR 256M .
A command that finds the spool this full refuses to start (exit status 2)
rather than lose a result.)"},
    {"--metrics", 0, "FILE", kRun, TakeMetrics,
     "Prometheus text in FILE after every unit: units done\n"
     "and failed, blocks, retries, seconds",
     R"(Write the station's counts in Prometheus's text format to
.I FILE
after every unit, atomically, for the node exporter's textfile collector
(see
.BR "RESULTS TO A PLANT" ).)"},
    {"--probe", 0, "SECONDS", kStationWord, TakeProbe,
     "how often an empty slot resets to find a unit, and a\n"
     "served one to see it is still there (default 1)",
     R"(How often a slot sends the reset: while it waits for a unit, and while it
waits for the unit it served to go; default 1, fractions allowed.)"},
    {"--gone-after", 0, "SECONDS", kStationWord, TakeGoneAfter,
     "a served unit that has not answered for SECONDS has\n"
     "left its slot (default 2)",
     R"(A unit that has not answered the reset for
.I SECONDS
has left its slot, which then waits for the next unit; default 2.)"},
    {"--count", 0, "N", kStationWord, TakeCount,
     "end once N units are done (a work order's quantity);\n"
     "failed units do not count",
     R"(End the station once
.I N
units are done, programmed and verified: no slot starts a new unit, the
units at work finish.
Failed units do not count.)"},
    {"--journal", 0, "FILE", kStationWord, TakeJournal,
     "one JSON line per unit appended to FILE, on disk\n"
     "before the unit is shown done or failed",
     R"(Append one JSON line per unit to
.IR FILE ,
synced to disk before the slot shows the unit as done or failed (see
.BR station ).)"},
    {"--serial-at", 0, "ADDRESS", kStationWord, TakeSerialAt,
     "give each unit the next serial number, written at\n"
     "ADDRESS (with --serial-format and --serial-file)",
     R"(Give each unit the next number of
.BR \-\-serial\-file ,
written at
.I ADDRESS
in
.BR \-\-serial\-format ,
in place of the file's bytes there.)"},
    {"--serial-format", 0, "FORMAT", kStationWord, TakeSerialFormat,
     "u16le, u16be, u32le, u32be, dec:N or hex:N",
     R"(How the serial number is written:
.BR u16le ", " u16be ", " u32le ", " u32be
(binary, little or big end first),
.BI dec: N
.RI ( N
decimal digits, zero\-padded) or
.BI hex: N
.RI ( N
upper\-case hex digits).)"},
    {"--serial-file", 0, "FILE", kStationWord, TakeSerialFile, "the text file holding the next serial number",
     R"(The text file holding the next serial number, advanced and synced before a
unit is programmed, under a lock: no number is given twice, not by two
slots, not by two stations sharing
.IR FILE ,
not across a crash.)"},
    {"--serial-start", 0, "N", kStationWord, TakeSerialStart,
     "the first serial number, when --serial-file does not\n"
     "exist yet",
     R"(The first serial number, when
.B \-\-serial\-file
does not exist yet.)"},
    {"--profile", 0, "FILE", kStationWord, TakeProfile,
     "the station's options from a TOML file (its keys the\n"
     "long options without dashes, [[slot]] name and port);\n"
     "options given here override it",
     R"(Take the station's options from the TOML file
.IR FILE :
each key is a long option without its dashes, with the value the command
line takes (a TOML string or integer; a switch
.B true
or
.BR false ),
.B file
names the firmware, and each
.B [[slot]]
table a slot with its
.B name
(which stands for it in the display, the events and the journal) and its
.BR port .
Options on the command line override the profile's; a
.B \-\-port
there replaces the profile's slots.
An unknown key or a wrong value is a usage error naming its line.
See
.I doc/station\-profile.toml
for an example.)"},
    {"--help", 'h', nullptr, kRun | kTerminal | kCheck | kPrepare | kPorts | kPublish, TakeHelp,
     "show this text and exit", "Show the command word's usage and options, and exit."},
};

}  // namespace

// The rows are built at start-up and stay for the life of the program, so callers may keep
// pointers to them. The initialiser of a global in another source file must not rely on them.
const std::vector<StationOption>& StationOptionTable() { return kOptions; }

bool TakesSeveralPorts(StationCommand command) {
  // TakePort asks this before it accepts a second --port. The table's two --port rows split the
  // commands in the same way, so a command added here also needs its bit in the row whose help
  // says that the option may be repeated.
  return command == StationCommand::Write || command == StationCommand::Verify ||
         command == StationCommand::Station;
}

// Expects the option with its dashes and without a value: "--port" or "-p" will do, while
// "--port=COM1" matches nothing and would have to be split first. The pointer leads into the table
// and is not the caller's to free.
const StationOption* FindStationOption(StationCommand command, const std::string& name) {
  // A letter is exactly a dash and one other character. "--" also has two characters, but goes the
  // way of the long names and finds none.
  const bool letter = name.size() == 2 && name[0] == '-' && name[1] != '-';
  for (const StationOption& option : kOptions) {
    // Comes before the name so that rows with the same name are told apart: for read, --retries
    // passes over the row of write and station and finds its own.
    if ((option.commands & CommandBit(command)) == 0) continue;
    // Options without a letter hold 0 there, which no typed letter equals.
    if (letter ? option.letter == name[1] : name == option.name) return &option;
  }
  // An unknown option and one that belongs to other commands end the same way: --log with write is
  // as unknown as a misspelt name.
  return nullptr;
}

}  // namespace qbxflash
