/*
 * Makes the values that identify an event and appends them to its JSON line. AddPlantFields takes
 * the next sequence number itself, while AddStampedFields writes one already taken, so several
 * sinks can give one event the same id.
 */
#include "station/plant_fields.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "link/logging_unit_link.h"

namespace qbxflash {

std::string NewRunId() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may give fewer bytes than asked, so the loop asks for the rest.
  while (got < sizeof bytes) {
    const ssize_t count = getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal interrupted the call before it gave anything; ask again.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return {};
    got += static_cast<size_t>(count);
  }
  std::string text;
  for (const unsigned char byte : bytes) {
    static const char kDigits[] = "0123456789abcdef";
    // High half first: 0x4f becomes "4f".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name) != 0 || name[0] == '\0') return "localhost";
  // A name cut to fit may come without its terminator.
  name[HOST_NAME_MAX] = '\0';
  return name;
}

std::string PortLevel(const std::string& device) {
  const size_t slash = device.find_last_of('/');
  // A device without a slash is returned whole.
  return slash == std::string::npos ? device : device.substr(slash + 1);
}

std::string IsoUtcMillis(std::chrono::system_clock::time_point time) {
  // The terminal log's stamps are the same form: one writer for both.
  return LogTimeStamp(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

void AddStampedFields(JsonLine& line, const PlantFields& plant, std::chrono::system_clock::time_point time,
                      uint64_t sequence) {
  AddString(line, "time", IsoUtcMillis(time));
  AddString(line, "run", plant.run);
  // The number is not padded: as text, "-10" sorts before "-9".
  AddString(line, "id", plant.run + '-' + std::to_string(sequence));
  AddString(line, "station", plant.station);
  if (!plant.operatorName.empty()) AddString(line, "operator", plant.operatorName);
  if (!plant.workOrder.empty()) AddString(line, "work_order", plant.workOrder);
  if (!plant.unitId.empty()) AddString(line, "unit_id", plant.unitId);
}

void AddPlantFields(JsonLine& line, PlantFields& plant, std::chrono::system_clock::time_point now) {
  // Incremented before use, so the first number is 1.
  AddStampedFields(line, plant, now, ++plant.sequence);
}

}  // namespace qbxflash
