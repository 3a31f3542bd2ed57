#pragma once
// One connection to the broker over libmosquitto, driven without threads
// of the library's own: the owner polls its socket and services it. A new
// connection is a new handle, with a client id of its own and nothing left
// over from the last one.
#include <cstdint>
#include <string>
#include <vector>

#include "broker/mqtt_settings.h"

struct mosquitto;

namespace qbxflash {

struct MqttConnection {
  mosquitto* handle = nullptr;
  bool connected = false;         // the broker accepted the login
  std::string trouble;            // why the connection failed or ended, once it has
  std::string tlsError;           // the last TLS error the library told of
  std::vector<int> acknowledged;  // message ids of PUBACKs not yet taken
};

struct ConnectionPlan {
  std::string clientId;
  std::string willTopic;  // empty: no will
};

// Made once, before any thread uses the library.
void StartMqttLibrary();

// A new handle, configured for settings (login, TLS, will), connecting
// without waiting for the broker; false with trouble when that could not
// even start. The connection must stay where it is until it is ended.
bool BeginConnection(MqttConnection& connection, const MqttSettings& settings, const ConnectionPlan& plan);

// The socket to poll (-1 without one) and whether to poll it for writing.
int ConnectionSocket(const MqttConnection& connection);
bool ConnectionWantsWrite(const MqttConnection& connection);

// Reads (when revents, what a poll of the socket found, says so), writes
// and keeps the connection alive, without blocking. False when the
// connection failed or ended: trouble says why.
bool ServiceConnection(MqttConnection& connection, short revents);

// Queued on the connection (QoS 1); mid gets its message id. False when
// the connection cannot take it.
bool PublishOnConnection(MqttConnection& connection, const std::string& topic, const std::string& payload,
                         bool retain, int* mid);

// Sends DISCONNECT when connected (the will is then not published) and
// frees the handle.
void EndConnection(MqttConnection& connection);

}  // namespace qbxflash
