#pragma once
// A station's profile: a TOML file holding the station command's options,
// so that a line's station starts with one short command. Its keys are the
// long options' names without the dashes, "file" for the firmware, and
// [[slot]] tables naming the slots. Which keys are options, and whether a
// value suits its option, is the command line's to judge: each value comes
// with its line, for a message that points into the file.
#include <string>
#include <vector>

namespace qbxflash {

enum class ProfileValue {
  Text,       // value as the command line would give it
  SwitchOn,   // true: the switch is given
  SwitchOff,  // false: the switch is not given (the key is still there to check)
};

struct ProfileOption {
  std::string name;   // "baud", "serial-at"
  std::string value;  // "115200", "0x10010", "u32le"; empty for a switch
  ProfileValue kind = ProfileValue::Text;
  unsigned line = 0;
};

struct ProfileSlot {
  std::string name;  // "A1": stands for the slot in the display, events, journal
  std::string port;
  unsigned line = 0;  // of its [[slot]]
};

struct StationProfile {
  // In the file's order. An array gives one option per item, in its order
  // (port = ["/dev/ttyUSB0", "/dev/ttyUSB1"]).
  std::vector<ProfileOption> options;
  std::string file;  // the firmware; empty when the profile names none
  unsigned fileLine = 0;
  std::vector<ProfileSlot> slots;
};

// Reads path. A string is taken as it is, an integer as its decimal text
// (as 0x and upper-case hex digits when the file writes it in hex, as an
// address usually is), a boolean as a switch. False, with why as
// "PATH:LINE: KEY: what is wrong", for a file that cannot be read, a TOML
// syntax error, a value of a type no option takes (a float, a date, a
// table, an array of arrays), a "file" that is not a string, and a [[slot]]
// without a name or a port, with another key, or with a name another slot
// has; *profile is then left alone.
bool ReadStationProfile(const std::string& path, StationProfile* profile, std::string* why);

}  // namespace qbxflash
