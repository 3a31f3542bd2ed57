// The slot the unit sits in. A test takes the unit out and puts a new one in
// while the line stays up; every unit that was in the slot can leave its
// FLASH in a file of its own.
#pragma once

#include <string>

#include "sim/flash_pages.h"
#include "sim/unit_faults.h"
#include "sim/unit_state.h"

namespace qbxsim {

struct UnitSlot {
  UnitFaults faults;        // every new unit has the same ones
  Flash fresh;              // what a new unit's FLASH holds (--flash-in's data, or nothing)
  std::string eachPattern;  // --flash-out-each, "" for none
  std::string inputPath;    // --flash-in, never written over
  // The unit in the slot or, when the slot is empty, the last one that was
  // in it, so --flash-out still has the last unit's FLASH.
  UnitState unit;
  bool present = false;
  unsigned number = 0;  // of that unit, from 1; 0 while no unit was ever in the slot
};

// With a first unit in it (number 1) unless empty.
UnitSlot MakeSlot(const UnitFaults& faults, const Flash& fresh, bool empty);

// Takes the unit out and writes its FLASH file. Returns an empty string or
// the error of that write; the unit is out either way.
std::string RemoveUnit(UnitSlot& slot);

// A new unit, as just switched on, with the next number and these faults
// (the slot's own when none are given). The slot must be empty.
void InsertUnit(UnitSlot& slot);
void InsertUnit(UnitSlot& slot, const UnitFaults& faults);

// When qbxsim stops: the FLASH file of the unit still in the slot, if any.
std::string FinishSlot(const UnitSlot& slot);

// The pattern must hold %n (each unit's number) and may hold %% (a %);
// anything else after a % is refused. Returns an empty string or the complaint.
std::string CheckEachPattern(const std::string& pattern);

// The pattern with %n replaced by number and %% by %.
std::string UnitFlashPath(const std::string& pattern, unsigned number);

}  // namespace qbxsim
