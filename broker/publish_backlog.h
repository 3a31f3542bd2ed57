#pragma once
// `qbxflash publish`: the events earlier commands left in the spool, sent
// now, each segment to the broker it was going to (or to another one).
#include <string>
#include <vector>

#include "broker/mqtt_settings.h"

namespace qbxflash {

// Sends the events of every segment no running command holds, oldest
// first: to override when given, else to the address the segment records,
// with its TLS files and the password of passwordFile (when not "") or
// QBXFLASH_MQTT_PASSWORD. Returns 0
// when the spool is then empty, 4 when a broker could not be reached or
// refused the login or TLS, 1 when events remain for another reason (a
// running command holds its segment, no acknowledgement in time, a
// damaged segment); lines gets what to tell the user.
int PublishBacklog(const MqttSettings* override, const std::string& spoolDir, const std::string& station,
                   const std::string& passwordFile, std::vector<std::string>* lines);

}  // namespace qbxflash
