/*
 * Keeps the command words in one constant table, a row for each, with the operands, the usage
 * lines and the texts that the help prints. One lookup starts from the word as typed and may find
 * nothing; the other starts from the enum value and must give a row, so it falls back to the
 * first. Both walk the same table and hand out its rows, which are never changed or moved, so
 * pointers and references stay good until the program ends. StationUsageLines and StationHelpText
 * print from these rows, so line breaks inside the texts are part of the layout.
 */
#include "app/station_command_words.h"

namespace qbxflash {

namespace {

// Shared by write and verify, whose rows both point at it, so a change shows in the help of both;
// read and station carry texts of their own. StationHelpText puts the text last and adds no line
// break after it, so it has to end with one itself.
const char kUnitExits[] =
    "exit status: 0 done (verify: the unit holds FILE's data); 1 a block\n"
    "failed after its retries, a wrong handshake answer, or verify found\n"
    "differences; 2 a usage error, or a file that cannot be read or is not\n"
    "sound; 3 the port could not be opened or failed; 4 the unit did not\n"
    "answer in time; 129 the terminal hung up; 130 Ctrl-C or F1; 143\n"
    "SIGTERM. Several units: 0 when every unit is done, otherwise 1, each\n"
    "unit's own status in --json and --report.\n";

// What write and verify leave alone, and how to look at it all the same.
const std::string kOutsideFile =
    "Blocks outside FILE are neither written nor compared: they keep what they\n"
    "held, and verify says nothing of them. To compare a whole range, read it\n"
    "from this unit and from one known to be right (or a read kept from it)\n"
    "and compare the files, which are alike byte for byte when the units are:\n"
    "  qbxflash read 0x10000 0x1000 good.s19 --port P1\n"
    "  qbxflash read 0x10000 0x1000 this.s19 --port P2 && cmp good.s19 this.s19\n";

// The initialisers run from top to bottom, and the write and verify rows copy kOutsideFile into
// their own text, so that string has to stay defined above the table. In a row, usage holds one
// form a line and no "qbxflash", which StationUsageLines puts in front of each; about ends with a
// line break, so that the one the help adds makes a blank line before the options. Every
// StationCommand but None has a row, and write's stands first, which CommandWordOf uses as its
// fallback.
const std::vector<CommandWord> kWords = {
    {"write",
     StationCommand::Write,
     {"FILE"},
     "write FILE [options]\nwrite FILE --port P1 --port P2 ... [options]",
     std::string("Reset the unit, put it into program mode, then program and verify every\n"
                 "block of FILE; with several --port, every unit at once.\n\n"
                 "FILE is an S-record, an Intel HEX (':' as its first character) or an\n"
                 "ELF file, sent as whole 256-byte blocks in ascending order, 0xFF where\n"
                 "the file has no data; any name, no prepare step. An ELF file is taken\n"
                 "as the linker leaves it, each loaded segment at its physical address:\n"
                 "  qbxflash write build/firmware.elf --port /dev/ttyUSB0\n\n") +
         kOutsideFile,
     kUnitExits},
    {"verify",
     StationCommand::Verify,
     {"FILE"},
     "verify FILE [options]\nverify FILE --port P1 --port P2 ... [options]",
     std::string("Compare the unit's blocks with FILE's, programming nothing; the blocks\n"
                 "that differ are listed.\n\n") +
         kOutsideFile,
     kUnitExits},
    {"read",
     StationCommand::Read,
     {"ADDRESS", "LENGTH", "OUT"},
     "read ADDRESS LENGTH OUT [options]",
     "Read LENGTH bytes from ADDRESS into OUT as S-records, as --prepare\n"
     "writes them. ADDRESS and LENGTH are numbers as C writes them (0x for\n"
     "hex), or with K, M or G after them (KiB, MiB, GiB); the range ends\n"
     "within 2^32. Any range: the blocks covering it are read, OUT holds\n"
     "exactly the range. A read that does not finish leaves no OUT. The\n"
     "read-back has no checksum: without --confirm a byte garbled on the line\n"
     "goes into OUT unseen.\n",
     "exit status: 0 done; 1 a block that could not be read, no two reads of a\n"
     "block agreed (--confirm), or a wrong handshake answer; 2 a usage error,\n"
     "or OUT that cannot be written; 3 the port could not be opened or failed;\n"
     "4 the unit did not answer in time; 129 the terminal hung up; 130 Ctrl-C\n"
     "or F1; 143 SIGTERM.\n"},
    {"terminal",
     StationCommand::Terminal,
     {},
     "terminal [options]",
     "The hex terminal on the unit's port, as the dialogue opens it after a\n"
     "failed block: the unit's bytes one message per line, typed hex lines sent.\n"
     "The header names a COM port as the dialogue does (\"COM2:\"), a path as\n"
     "given.\n"
     "\n"
     "Keys: any character key opens the \"Send: \" line, the key itself not\n"
     "part of it: hex bytes such as f1 a5, Enter sends them; an empty line\n"
     "sends the last values again; a line with anything else is not sent and\n"
     "says why. F5 downloads a file of hex lines, F2 shows the header again,\n"
     "F10 or Ctrl-] leaves. Ctrl-C and F1 end the program as well.\n",
     "Exit status: 0 left by F10 or Ctrl-]; 2 a bad command line, or a log\n"
     "that cannot be opened or written; 3 the port could not be opened or\n"
     "failed (a read error, a refused byte); 129 the terminal hung up; 130\n"
     "for Ctrl-C or F1, 143 for SIGTERM.\n"},
    {"check",
     StationCommand::Check,
     {"FILE"},
     "check FILE",
     "The same as --check FILE, without touching any port: a summary, what\n"
     "write sends of FILE, and for an S-record file what the dialogue's run\n"
     "makes of it; each finding on a line. FILE is an S-record, an Intel\n"
     "HEX or an ELF file (whose segments are listed).\n",
     "exit status: 0 the run would program exactly the file's data; 1 it would\n"
     "not, or the file holds no data; 2 a usage error or a file that cannot be\n"
     "read.\n"},
    {"prepare",
     StationCommand::Prepare,
     {"IN", "OUT"},
     "prepare IN OUT [options]",
     "The same as --prepare IN OUT: write OUT so that the run programs exactly\n"
     "IN's data, every block whole, without touching any port. IN is an\n"
     "S-record, an Intel HEX or an ELF file (its loaded segments).\n",
     "exit status: 0 OUT written; 1 IN is not sound, nothing written; 2 a usage\n"
     "error, or a file that cannot be read or written; 130, 143, 129 for\n"
     "Ctrl-C, SIGTERM and a hang-up, OUT as it was.\n"},
    {"ports",
     StationCommand::Ports,
     {},
     "ports",
     "The same as --list-ports: the serial devices of this machine, with\n"
     "their /dev/serial/by-id/ names and drivers; no device is opened.\n",
     "exit status: 0, also for an empty list; 1 the list could not be written.\n"},
    {"station",
     StationCommand::Station,
     {"FILE"},
     "station FILE --port P1 [--port P2 ...] [options]",
     "Run a station of the line by itself: each --port is a slot that waits\n"
     "for a unit (a reset about every --probe seconds), writes FILE to it as\n"
     "write does, waits for it to leave (no answer for --gone-after seconds),\n"
     "and waits for the next. A unit still in its slot is never programmed\n"
     "twice. With --serial-at each unit gets the next serial number of\n"
     "--serial-file; with --journal each unit's line is on disk before its slot\n"
     "shows it done or failed. Ctrl-C, F1 or SIGTERM once: no new unit, the\n"
     "units at work finish; twice: they are abandoned.\n",
     "exit status: 0 every unit was done; 1 a unit failed; 2 a usage error or\n"
     "a file that cannot be read or is not sound; 130, 143 units abandoned by\n"
     "a second Ctrl-C, F1 or SIGTERM.\n"},
    {"publish",
     StationCommand::Publish,
     {},
     "publish [options]",
     "Send the events that wait in the spool to the plant's MQTT broker, in\n"
     "the order they happened, and remove each once the broker has\n"
     "acknowledged it. Without --mqtt each command's events go to the broker\n"
     "that command named.\n",
     "exit status: 0 the spool is empty; 1 events remain (a command still\n"
     "running holds them, or the broker did not acknowledge them all); 2 a\n"
     "usage error; 4 the broker could not be reached or refused the login.\n"},
};

}  // namespace

// The table itself, not a copy. It is filled during start-up, so an initialiser of a global in
// another source file must not call this: nothing says which of the two runs first.
const std::vector<CommandWord>& CommandWords() { return kWords; }

// Compares the whole word, case and all: "verify" gives the second row, while "Verify", "ver" and
// an empty word match none.
const CommandWord* FindCommandWord(const std::string& word) {
  for (const CommandWord& known : kWords) {
    if (word == known.word) return &known;
  }
  // Not finding a word is an ordinary outcome here, and the caller has to test for it before it
  // uses the result.
  return nullptr;
}

// Returns a reference, so a caller need not test anything, but it also cannot learn that the
// command had no row.
const CommandWord& CommandWordOf(StationCommand command) {
  for (const CommandWord& known : kWords) {
    if (known.command == command) return known;
  }
  // Only None gets here, as it is the one command with no row: its usage would be write's. A new
  // StationCommand without a row would quietly show write's help as well. front() also needs at
  // least one row in the table.
  return kWords.front();
}

}  // namespace qbxflash
