// The --help text, kept apart from the parser so it reads as a document.
#include "sim/options.h"

namespace qbxsim {

// Returns a fresh string copied from one fixed literal; nothing is filled in at run time. Whatever
// the text states about defaults and limits is therefore kept in step by hand. For example, the
// default answers "91 12 92 04 00" and "91 2E 92 04 00" repeat the bytes in HealthyResetAnswer and
// HealthyModeAnswer, and the %n and %% rules repeat what CheckEachPattern accepts. A change to one
// of those needs the same change here. Likewise "1 for the first" holds because InsertUnit raises
// the number from 0 before any file is named, also when the slot started empty.
std::string UsageText() {
  // In a raw literal, line breaks, indentation, quotes and backslashes are printed exactly as
  // typed, so the columns here are the columns the user sees. The text starts right after the
  // opening parenthesis to avoid a blank first line, and ends with a line break of its own. A
  // closing parenthesis directly followed by a double quote would end the literal early, so new
  // wording must not contain that pair. The text also holds %n and %%, so it has to be output as
  // plain data: used as a printf format, those would be taken as conversions.
  return R"(Usage: qbxsim [OPTION]...
Plays a QBX-305 interface unit on a pseudo-terminal. The first line on standard
output is the device qbxflash should open (e.g. /dev/pts/7).

Line and run:
  --link PATH           also make PATH a symlink to that device (an existing
                        symlink is replaced); removed when qbxsim stops, unless
                        it points elsewhere by then. A port that vanishes and
                        comes back: remove PATH and make it again, or stop
                        qbxsim and start another with the same PATH
  --once                stop once a client has opened the device and closed it
                        again (otherwise serve until SIGINT or SIGTERM)
  --baud N              move bytes at N bit/s, 10 bits a byte, both ways, as a
                        real cable would; without it, as fast as the pty can.
                        A client that sets its end of the line to another rate
                        is heard garbled, and hears the unit garbled, as on a
                        real line (a note on standard error says so; --trace
                        shows what was sent and what was heard); one that sets
                        no rate is taken to match
  --byte-pacing         with --baud: hand each byte the unit sends over on its
                        own, at its own time on the line, as a UART without a
                        receive FIFO does (otherwise a paced reply goes in
                        slices of about a millisecond)
  --flash-in FILE       the FLASH starts out holding FILE's data: S-records as
                        --flash-out writes them, or any sound S1/S2/S3 file (any
                        line end, either case, every checksum right); a file
                        that cannot be read or is not sound ends qbxsim with
                        status 2 before it makes its device
  --flash-out FILE      when stopping, write what the FLASH holds as S-records
                        (S3, 32 bytes a record, programmed pages only, S7 end):
                        the FLASH of the unit last in the slot
  --flash-out-each PATTERN
                        each unit's FLASH to a file of its own, as --flash-out
                        writes it, when the unit is removed and, for the unit
                        still in the slot, when stopping; %n in PATTERN is the
                        unit's number (1 for the first), %% a %
  --empty               start with no unit in the slot (see "insert" below)
  --power-on-after SECONDS
                        the unit is switched on only SECONDS (e.g. 1.5) after
                        qbxsim begins to serve; until then every byte the host
                        sends is lost ("> F1 A5  ; unit off, dropped" in the
                        trace), nothing is answered and triggers send nothing;
                        a unit inserted later is on at once
  --trace               log the conversation on standard error, one message a
                        line: "> F1 A5" from the host, "< 91 12" from the unit,
                        optionally followed by "  ; note"; other diagnostics
                        start with "qbxsim: "
  --help                show this text
  --version             show the version

Faults. BYTES is one argument of hex bytes separated by blanks or commas, e.g.
"91 2E 92 04 7F"; an empty string means the unit answers nothing.
  --reset-reply BYTES   answer to reset (F1 A5); default "91 12 92 04 00"
                          --reset-reply "91 2E 92 04 7F"   already in program mode:
                                                           qbxflash sends no E1 96
                          --reset-reply ""                 silent
  --mode-reply BYTES    answer to program mode (E1 96); default "91 2E 92 04 00"
                          --mode-reply "91 2E 92 04 01"
  --extra-after-reset BYTES
                        bytes sent right after the reset answer
                          --extra-after-reset "13 00 00 00"
  --extra-after-mode BYTES
                        bytes sent right after the program mode answer

  SEL selects block commands: N is the N-th Program Block (from 0) and, for
  verify options, the N-th Verify Block; @HEX is every block command with that
  start address. These options may be repeated; the first that matches wins.
  --program-reply SEL=BYTES
                        answer to that Program Block instead of 61 3A (the data
                        is stored all the same)
                          --program-reply "0=62 3A"   --program-reply "@10000=61 3B"
                          --program-reply "0="        no answer
  --verify-reply SEL=BYTES[+]
                        answer to that Verify Block instead of 61 37; the 256
                        read-back bytes are then left out unless BYTES ends in +
                          --verify-reply "0=61 38"    --verify-reply "2=61 38+"
                          --verify-reply "@10000="    no answer at all
  --corrupt-verify SEL=K
                        the first K (1..256) read-back bytes of that Verify
                        Block are inverted (XOR FF)
                          --corrupt-verify 3=1       --corrupt-verify @20000=256
  --extra SEL=BYTES     bytes sent right after that Program Block's answer
                          --extra "0=61 3A"
  --extra-after-verify SEL=BYTES
                        bytes sent right after that Verify Block's read-back
                          --extra-after-verify "1=00"
  --silent-after N      answer only the first N Program Blocks; from the next
                        one on the unit answers nothing at all (it still stores
                        data); 0 leaves the handshake answered and no block
                          --silent-after 4

Unsolicited bytes (for qbxflash's hex terminal):
  --unsolicited BYTES   bytes sent on a trigger; repeat the option for a
                        sequence: each trigger sends the next list, the last
                        one repeating. Triggers are SIGUSR1, a line (Enter) on
                        standard input when that is a terminal or a pipe, and
                        the --unsolicited-every timer. What no client takes is
                        lost, as on a line with nobody at the other end: a
                        trigger while no client is connected sends nothing,
                        and at most 64 KiB wait for a client that does not
                        read; --trace counts what was dropped.
                          --unsolicited "91 12 92 04 00" --unsolicited "13 00 00 00"
  --unsolicited-every MS
                        also trigger every MS milliseconds

Lines on standard input (when that is a terminal or a pipe); each is answered
on standard output once done:
  remove                take the unit out of its slot, as if pulled: every byte
                        the host sends is lost ("> F1 A5  ; no unit, dropped"),
                        nothing is sent, what the unit had not sent is lost; its
                        FLASH goes to its --flash-out-each file. The device
                        stays. Answer: "unit N removed" ("  ; unit N removed"
                        in the trace)
  insert [FAULT]...     put a new unit in: its FLASH as --flash-in left it (or
                        erased), switched on, the fault options counting afresh;
                        fault options after the word (BYTES with commas, no
                        blanks) are this unit's instead of the command line's,
                        e.g. "insert --silent-after=1". Answer: "unit N
                        inserted" ("  ; unit N inserted" in the trace)
  any other line        a trigger (see --unsolicited)
A line that cannot be done (a remove with the slot empty, an insert with a unit
in it or with a bad option) changes nothing and is answered "not done: " and why.

Exit status: 0 when stopped normally, 1 on a runtime failure (a FLASH file not
written included), 2 on bad usage (or a --flash-in file that does not load, or
a --flash-out or --flash-out-each file that cannot be written).
)";
}

}  // namespace qbxsim
