#pragma once
// What a connection to the broker needs besides its address: the login's
// password, the TLS files, and the names the station goes by.
#include <string>
#include <string_view>

#include "broker/mqtt_url.h"

namespace qbxflash {

struct MqttSettings {
  MqttUrl url;
  std::string password;  // never written anywhere: not to a message, a log or the spool
  bool hasPassword = false;
  std::string caFile;  // empty: the system's CA store
  std::string certFile, keyFile;
  std::string station;   // the topic level after the prefix
  std::string clientId;  // the start of each connection's client id; empty: qbxflash-STATION
};

// The password from passwordFile (its first line) when one is named, else
// from QBXFLASH_MQTT_PASSWORD when that is set and not empty; has tells
// whether there is one. A file that others than its owner may read or
// write is refused, as ssh refuses such a key: the password would not be
// secret. False with why (never the password) when the file cannot be used.
bool ReadMqttPassword(const std::string& passwordFile, std::string* password, bool* has, std::string* why);

// name made safe as one topic level: '/', '+', '#' and control characters
// as '_', an empty name as "_".
std::string TopicLevel(std::string_view name);

}  // namespace qbxflash
