/*
 * Keeps one simulated unit in a slot and saves its FLASH when it leaves. MakeSlot builds the slot
 * and InsertUnit puts a unit in; RemoveUnit and FinishSlot both save through WriteUnitFlash, which
 * builds the path with UnitFlashPath. All of them work on the caller's UnitSlot, where present
 * says whether a unit is in and number names its file. Errors come back as text, and an empty
 * string means success. MakeSlot leaves eachPattern and inputPath empty, so a caller that wants
 * FLASH files sets them before the first removal. CheckEachPattern is the test a pattern should
 * pass before UnitFlashPath expands it.
 */
#include "sim/unit_slot.h"

#include <sys/stat.h>

#include "sim/flash_dump.h"

namespace qbxsim {

namespace {

// Compares device and inode rather than spelling, so a relative path, symlink or hard link to the
// same file still matches. When either path cannot be examined, for instance because the output
// does not exist yet, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string WriteUnitFlash(const UnitSlot& slot) {
  // With no pattern there is nothing to write, and that counts as success.
  if (slot.eachPattern.empty()) return {};
  const std::string path = UnitFlashPath(slot.eachPattern, slot.number);
  // The file every new unit's FLASH comes from stays what it was.
  if (!slot.inputPath.empty() && SameFile(path, slot.inputPath))
    return "unit " + std::to_string(slot.number) + "'s FLASH is not written over " + path +
           ", the --flash-in file";
  return WriteFileAtomically(path, FlashSRecords(slot.unit.flash));
}

}  // namespace

// The unit is made even for an empty slot, so slot.unit is set up from the faults while present
// stays false and number stays 0.
UnitSlot MakeSlot(const UnitFaults& faults, const Flash& fresh, bool empty) {
  UnitSlot slot;
  slot.faults = faults;
  slot.fresh = fresh;
  slot.unit = MakeUnit(faults);
  if (!empty) InsertUnit(slot);
  return slot;
}

std::string RemoveUnit(UnitSlot& slot) {
  // Cleared before the write, so the unit is out even when the write fails, and a later FinishSlot
  // does not write the same unit again. The number stays, because WriteUnitFlash needs it for the
  // path.
  slot.present = false;
  return WriteUnitFlash(slot);
}

// Passing the slot's own faults by reference works because the other overload changes unit,
// present and number but not slot.faults.
void InsertUnit(UnitSlot& slot) { InsertUnit(slot, slot.faults); }

void InsertUnit(UnitSlot& slot, const UnitFaults& faults) {
  // Replaces the whole unit state, the parser's position and block counters included. A unit still
  // in the slot would lose its FLASH unwritten here, which is why the slot must be empty.
  slot.unit = MakeUnit(faults);
  // Has to follow the MakeUnit assignment, which would otherwise overwrite the FLASH contents
  // copied here.
  slot.unit.flash = slot.fresh;
  slot.present = true;
  // Counts insertions and does not go back on removal, so after unit 1 is removed the next is unit
  // 2 and gets its own file.
  ++slot.number;
}

// An empty slot gives the same empty string as a successful write, since RemoveUnit has already
// dealt with that unit.
std::string FinishSlot(const UnitSlot& slot) { return slot.present ? WriteUnitFlash(slot) : std::string(); }

std::string CheckEachPattern(const std::string& pattern) {
  bool numbered = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // A % at the very end gets '\0' as its partner, which matches neither allowed character and is
    // refused.
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next != 'n' && next != '%') return "only %n and %% may follow a % in '" + pattern + "'";
    numbered = numbered || next == 'n';
    // Steps over the second character of the pair. In "%%n" the second % would otherwise pair with
    // the n and wrongly count as a unit number.
    ++i;
  }
  // Without %n, units 1 and 2 would expand to the same path and share one file.
  if (!numbered) return "'" + pattern + "' has no %n for the unit's number";
  return {};
}

// Scans left to right in pairs: "u%n%%.s19" with number 3 gives "u3%.s19", and "%%n" gives "%n". A
// lone % at the end is copied as it is, and another character after a % is kept without the %;
// CheckEachPattern refuses both forms.
std::string UnitFlashPath(const std::string& pattern, unsigned number) {
  std::string path;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      path += pattern[i + 1] == 'n' ? std::to_string(number) : std::string(1, pattern[i + 1]);
      ++i;
    } else {
      path += pattern[i];
    }
  }
  return path;
}

}  // namespace qbxsim
