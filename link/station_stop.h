#pragma once
// What ends every unit of a rack at once. The units' links run on threads
// of their own and never enter the program's waits, which belong to the
// main thread with the console and the signal pipe; the main thread asks
// them to stop through this, and each link acts on it at its next step
// boundary, as the program's waits act on Ctrl-C.
#include <atomic>

namespace qbxflash {

struct StationStop {
  StationStop() = default;
  StationStop(const StationStop&) = delete;
  StationStop& operator=(const StationStop&) = delete;

  std::atomic<bool> requested{false};
  // Readable once requested, so a link asleep in its wait wakes at once.
  int fd = -1;
};

// False (errno set) when no descriptor can be had.
bool OpenStationStop(StationStop& stop);
// From any thread, as often as wanted.
void RequestStationStop(StationStop& stop);
void CloseStationStop(StationStop& stop);

}  // namespace qbxflash
