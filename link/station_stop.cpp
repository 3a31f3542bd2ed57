#include "link/station_stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qbxflash {

bool OpenStationStop(StationStop& stop) {
  stop.requested.store(false);
  stop.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return stop.fd >= 0;
}

void RequestStationStop(StationStop& stop) {
  stop.requested.store(true);
  const uint64_t one = 1;
  // Never read: once written it stays readable. A full counter is readable too.
  if (stop.fd >= 0) (void)!write(stop.fd, &one, sizeof one);
}

void CloseStationStop(StationStop& stop) {
  if (stop.fd >= 0) close(stop.fd);
  stop.fd = -1;
}

}  // namespace qbxflash
