/*
 * Drives one libmosquitto client by hand, with the MqttConnection as the state shared by the calls
 * here and the library's callbacks. BeginConnection makes and configures the handle and starts
 * connecting; the owner then polls the socket and hands the result to ServiceConnection. The
 * library calls made there run the callbacks, which record the login, the PUBACKs and the reasons
 * for failures. PublishOnConnection queues messages in between, and EndConnection frees the
 * handle, also after a BeginConnection that failed.
 */
#include "broker/mqtt_connection.h"

#include <mosquitto.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace qbxflash {
namespace {

// An idle connection is kept up by pings sent from mosquitto_loop_misc, so ServiceConnection has
// to be called well within this time even when the socket is quiet.
constexpr int kKeepAliveSeconds = 30;
constexpr int kSslVerifyPeer = 1;  // OpenSSL's SSL_VERIFY_PEER
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

// The context is the address BeginConnection gave to mosquitto_new, which is why the
// MqttConnection may not move while its handle lives.
MqttConnection& Of(void* context) { return *static_cast<MqttConnection*>(context); }

// The codes are the CONNACK return codes of MQTT 3.1.1, the version Configure asks for.
std::string RefusalText(int code) {
  switch (code) {
    case 1: return "the broker refused the login (it does not speak MQTT 3.1.1)";
    case 2: return "the broker refused the login (the client id)";
    case 3: return "the broker refused the login (the server is unavailable)";
    case 4: return "the broker refused the login (bad user name or password)";
    case 5: return "the broker refused the login (not authorised)";
    default: return "the broker refused the login (code " + std::to_string(code) + ")";
  }
}

// Runs inside ServiceConnection's read. A refusal leaves its reason in trouble, which
// ServiceConnection looks at before the library's own code; a reason already there is kept.
void OnConnect(mosquitto*, void* context, int code) {
  MqttConnection& connection = Of(context);
  if (code == 0) {
    connection.connected = true;
  } else if (connection.trouble.empty()) {
    connection.trouble = RefusalText(code);
  }
}

// At QoS 1 the library calls this when the PUBACK arrives, with the id PublishOnConnection handed
// out. Ids pile up here until the owner removes them.
void OnPublish(mosquitto*, void* context, int mid) { Of(context).acknowledged.push_back(mid); }

// OpenSSL's reason, the last part of "OpenSSL Error[0]: error:0A000086:SSL
// routines::certificate verify failed".
void OnLog(mosquitto*, void* context, int level, const char* text) {
  std::string_view line = text;
  if (level != MOSQ_LOG_ERR || line.find("OpenSSL Error") == std::string_view::npos) return;
  // In the example above, the last colon is the second of "routines::", so what stays is
  // "certificate verify failed". A line without a colon is kept whole, and a later error replaces
  // an earlier one.
  size_t colon = line.rfind(':');
  Of(context).tlsError = std::string(line.substr(colon == std::string_view::npos ? 0 : colon + 1));
}

// The same code reads differently by stage: MOSQ_ERR_CONN_LOST gives "cannot connect: ..." before
// the login was accepted and "the connection was lost: ..." after it.
std::string FailureText(const MqttConnection& connection, int code) {
  std::string stage = connection.connected ? "the connection was lost" : "cannot connect";
  switch (code) {
    // This code means that the reason is in errno, so FailureText has to be called straight after
    // the library call that failed.
    case MOSQ_ERR_ERRNO: return stage + ": " + std::strerror(errno);
    case MOSQ_ERR_EAI: return "cannot connect: the host name is not known";
    case MOSQ_ERR_TLS:
      return "TLS: " +
             (connection.tlsError.empty() ? std::string("the handshake failed") : connection.tlsError);
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NO_CONN: return stage + ": the broker closed the connection";
    default: return stage + ": " + mosquitto_strerror(code);
  }
}

bool ConfigureTls(MqttConnection& connection, const MqttSettings& settings) {
  const char* caFile = settings.caFile.empty() ? nullptr : settings.caFile.c_str();
  // A CA file of one's own replaces the system's folder and does not add to it.
  const char* caFolder = caFile != nullptr ? nullptr : kSystemCaFolder;
  const char* cert = settings.certFile.empty() ? nullptr : settings.certFile.c_str();
  const char* key = settings.keyFile.empty() ? nullptr : settings.keyFile.c_str();
  int code = mosquitto_tls_set(connection.handle, caFile, caFolder, cert, key, nullptr);
  // Each step runs only when the one before it succeeded, so code holds the first failure.
  if (code == MOSQ_ERR_SUCCESS)
    code = mosquitto_tls_opts_set(connection.handle, kSslVerifyPeer, nullptr, nullptr);
  // False keeps the check that the certificate was issued for the host name connected to;
  // verifying the chain alone would accept any host's valid certificate.
  if (code == MOSQ_ERR_SUCCESS) code = mosquitto_tls_insecure_set(connection.handle, false);
  if (code != MOSQ_ERR_SUCCESS) {
    connection.trouble = "TLS: cannot use the certificate files (" + std::string(mosquitto_strerror(code)) +
                         ")";
    return false;
  }
  return true;
}

// Has to run before connecting, since the login, the will and the protocol version all go out in
// the CONNECT packet.
bool Configure(MqttConnection& connection, const MqttSettings& settings, const ConnectionPlan& plan) {
  mosquitto* handle = connection.handle;
  mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The owner bounds what is in flight; the library must not hold back.
  mosquitto_max_inflight_messages_set(handle, 0);
  mosquitto_connect_callback_set(handle, OnConnect);
  mosquitto_publish_callback_set(handle, OnPublish);
  mosquitto_log_callback_set(handle, OnLog);
  const char* user = settings.url.user.empty() ? nullptr : settings.url.user.c_str();
  const char* password = settings.hasPassword ? settings.password.c_str() : nullptr;
  if ((user != nullptr || password != nullptr) &&
      mosquitto_username_pw_set(handle, user, password) != MOSQ_ERR_SUCCESS) {
    connection.trouble = "cannot give the login to the library";
    return false;
  }
  // The will is the 7 bytes of "offline" at QoS 1, retained, so that whoever subscribes later
  // still learns of it.
  if (!plan.willTopic.empty() &&
      mosquitto_will_set(handle, plan.willTopic.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
    connection.trouble = "cannot set the will " + plan.willTopic;
    return false;
  }
  return !settings.url.tls || ConfigureTls(connection, settings);
}

}  // namespace

void StartMqttLibrary() {
  static std::once_flag started;
  std::call_once(started, [] { mosquitto_lib_init(); });
}

// Overwrites the whole struct without freeing a handle it holds, so EndConnection must come first
// when a connection is used again.
bool BeginConnection(MqttConnection& connection, const MqttSettings& settings, const ConnectionPlan& plan) {
  connection = MqttConnection();
  // The true asks for a clean session: the broker remembers nothing of an earlier connection, and
  // messages left without a PUBACK must be published anew by the owner.
  connection.handle = mosquitto_new(plan.clientId.c_str(), true, &connection);
  if (connection.handle == nullptr) {
    connection.trouble = std::string("cannot connect: ") + std::strerror(errno);
    return false;
  }
  if (!Configure(connection, settings, plan)) return false;
  // Success means only that connecting has begun; connected stays false until OnConnect sees code
  // 0.
  int code = mosquitto_connect_async(connection.handle, settings.url.host.c_str(), settings.url.port,
                                     kKeepAliveSeconds);
  if (code != MOSQ_ERR_SUCCESS) {
    connection.trouble = FailureText(connection, code);
    return false;
  }
  return true;
}

// poll skips negative descriptors, so the -1 can go into a pollfd as it is.
int ConnectionSocket(const MqttConnection& connection) {
  return connection.handle == nullptr ? -1 : mosquitto_socket(connection.handle);
}

bool ConnectionWantsWrite(const MqttConnection& connection) {
  return connection.handle != nullptr && mosquitto_want_write(connection.handle);
}

// The library's own loop waits with select(), which cannot watch a socket
// numbered past FD_SETSIZE: a station of many slots holds more descriptors
// than that. The caller polls instead, and the reading, the writing and the
// keep-alive are asked for one by one.
bool ServiceConnection(MqttConnection& connection, short revents) {
  if (connection.handle == nullptr) return false;
  int code = MOSQ_ERR_SUCCESS;
  // A hang-up or an error also goes to the read, which turns it into a code. With revents 0 the
  // read is skipped, but writing and keep-alive still run.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) code = mosquitto_loop_read(connection.handle, 1);
  // Asks the library again instead of testing POLLOUT, because the read may just have queued an
  // answer.
  if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(connection.handle)) {
    code = mosquitto_loop_write(connection.handle, 1);
  }
  if (code == MOSQ_ERR_SUCCESS) code = mosquitto_loop_misc(connection.handle);
  // Trouble set by a callback or by a failed publish says more than the code, so it is tested
  // first and ends the connection even when the code is success.
  if (!connection.trouble.empty()) return false;
  if (code == MOSQ_ERR_SUCCESS) return true;
  connection.trouble = FailureText(connection, code);
  return false;
}

bool PublishOnConnection(MqttConnection& connection, const std::string& topic, const std::string& payload,
                         bool retain, int* mid) {
  int code = mosquitto_publish(connection.handle, mid, topic.c_str(), static_cast<int>(payload.size()),
                               payload.data(), 1, retain);
  if (code == MOSQ_ERR_SUCCESS) return true;
  // The first reason is kept, since later failures tend to be its consequences.
  if (connection.trouble.empty()) connection.trouble = FailureText(connection, code);
  return false;
}

// A second call does nothing. Trouble and acknowledged outlive the handle, so the owner can still
// read them until the next BeginConnection.
void EndConnection(MqttConnection& connection) {
  if (connection.handle == nullptr) return;
  if (connection.connected) {
    mosquitto_disconnect(connection.handle);
    // One write gives a DISCONNECT still queued the chance to leave before the handle is
    // destroyed.
    mosquitto_loop_write(connection.handle, 1);
  }
  mosquitto_destroy(connection.handle);
  connection.handle = nullptr;
  connection.connected = false;
}

}  // namespace qbxflash
