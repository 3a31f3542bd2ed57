#pragma once
// What the API's handles hold: a unit's port with the waits of the thread
// that drives it, a stop, an image's blocks. Each belongs to its handle
// alone; nothing here is shared between units.
#include <string>

#include "image/firmware_image.h"
#include "link/station_link.h"
#include "qbxflash/qbxflash.h"
#include "wait/wait_stop.h"
#include "wait/waits.h"

namespace qbxflash {

struct ImageBlocks {
  FirmwareImage image;
};

struct StopState {
  WaitStop stop;
};

struct UnitState {
  std::string device;
  long baud = 0;
  int timeoutMs = 2000;
  bool opened = false;
  Waits waits;
  StationLink station;
};

struct StateAccess {
  static UnitState& Of(Unit& unit) { return *unit.state_; }
  static const UnitState& Of(const Unit& unit) { return *unit.state_; }
  static StopState& Of(Stop& stop) { return *stop.state_; }
};

// A result that is only a status and its reason.
Result Failure(int status, const std::string& reason);
Result Success();

}  // namespace qbxflash
