/*
 * Makes the broker's certificates, password file and configuration with command-line tools, runs
 * the broker as a child process, and collects its messages through libmosquitto. PrepareBroker
 * comes first, since StartBroker relies on the folder and ports it left in MosquittoBroker;
 * StopBroker and StartBroker can then alternate on them. The callbacks run on the library's own
 * thread, which StartSubscriber starts, and hand messages and the subscribed flag to the test's
 * thread under Subscriber::lock, waking it through changed.
 */
#include "tests/broker/mosquitto_broker.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qbxtest {
namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kOpenssl = "/usr/bin/openssl";
// Bounds two waits: for the listeners in StartBroker and for the SUBACK in StartSubscriber.
constexpr int kStartLimitMs = 15000;

// The command goes through the shell, so callers quote what needs it. Both output streams are
// appended to log, which MakeFiles quotes on failure.
bool Run(const std::string& command, const std::string& log) {
  std::string line = command + " >>" + log + " 2>&1";
  return std::system(line.c_str()) == 0;
}

bool MakeCa(const std::string& dir, const std::string& name, const std::string& log) {
  return Run(std::string(kOpenssl) +
                 " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir + "/" +
                 name + ".key -out " + dir + "/" + name + ".crt -days 2 -subj '/CN=" + name + "'",
             log);
}

// Makes a key and a signing request, then has the CA sign the request; ca.crt and ca.key must
// already be in dir.
bool MakeSigned(const std::string& dir, const std::string& name, const std::string& subject,
                const std::string& extension, const std::string& log) {
  std::string base = dir + "/" + name;
  // The temporary stream is closed at the end of this statement, so the extension is on disk
  // before openssl reads it.
  std::ofstream(base + ".ext") << extension << "\n";
  return Run(std::string(kOpenssl) + " req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                 base + ".key -out " + base + ".csr -subj '/CN=" + subject + "'",
             log) &&
         Run(std::string(kOpenssl) + " x509 -req -in " + base + ".csr -CA " + dir + "/ca.crt -CAkey " + dir +
                 "/ca.key -CAcreateserial -days 2 -out " + base + ".crt -extfile " + base + ".ext",
             log);
}

// The port is left 0 in the bind, so the kernel picks one, and getsockname tells which. The socket
// stays open in holder to keep the port taken; on failure the result is 0 and holder is untouched.
int FreePort(int* holder) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  *holder = fd;
  // The port is stored in network order: 8883 is 0x22B3, which a little-endian machine would read
  // unconverted as 0xB322, 45858.
  return ntohs(address.sin_port);
}

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return up;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Login and persistence settings stand before the listeners and hold for all of them, as
// per_listener_settings is false. The stream's destructor flushes the file on return.
void WriteConfig(const MosquittoBroker& broker) {
  std::ofstream config(broker.dir + "/mosquitto.conf");
  // Persistent, so that the subscriber's session and what is queued for it
  // outlive a restart.
  config << "per_listener_settings false\nallow_anonymous false\npersistence true\n"
         << "persistence_location " << broker.dir << "/\n"
         << "password_file " << broker.dir << "/passwd\nlog_dest stderr\n";
  // Started as root, mosquitto would otherwise switch to an unprivileged user, who cannot enter
  // the folder mkdtemp made for its owner alone.
  if (geteuid() == 0) config << "user root\n";
  config << "listener " << broker.plainPort << " 127.0.0.1\n";
  for (int port : {broker.tlsPort, broker.certPort}) {
    config << "listener " << port << " 127.0.0.1\ncafile " << broker.caFile << "\ncertfile " << broker.dir
           << "/server.crt\nkeyfile " << broker.dir << "/server.key\n";
    if (port == broker.certPort) config << "require_certificate true\n";
  }
}

bool MakeFiles(MosquittoBroker& broker, std::string* why) {
  const std::string& dir = broker.dir;
  std::string log = dir + "/setup.log";
  // Without -c, mosquitto_passwd updates an existing file, so an empty one must be there first.
  std::ofstream(dir + "/passwd").close();
  // The chain stops at the first failure, so the log ends with the command that failed. The CA
  // named ca must precede both MakeSigned calls.
  if (!MakeCa(dir, "ca", log) || !MakeCa(dir, "other-ca", log) ||
      !MakeSigned(dir, "server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", log) ||
      !MakeSigned(dir, "client", broker.user, "extendedKeyUsage=clientAuth", log) ||
      !Run(std::string(kPasswd) + " -b " + dir + "/passwd " + broker.user + " '" + broker.password + "'",
           log)) {
    *why = "cannot make the broker's files: " + FileText(log);
    return false;
  }
  broker.caFile = dir + "/ca.crt";
  broker.otherCaFile = dir + "/other-ca.crt";
  broker.clientCert = dir + "/client.crt";
  broker.clientKey = dir + "/client.key";
  return true;
}

void OnMessage(mosquitto*, void* context, const mosquitto_message* message) {
  auto& subscriber = *static_cast<Subscriber*>(context);
  ReceivedMessage received;
  received.topic = message->topic;
  // Copied by length, because a payload may hold zero bytes and the library frees the message
  // after the callback.
  received.payload.assign(static_cast<const char*>(message->payload),
                          static_cast<size_t>(message->payloadlen));
  received.retain = message->retain;
  std::lock_guard<std::mutex> hold(subscriber.lock);
  subscriber.messages.push_back(received);
  subscriber.changed.notify_all();
}

// Subscribed on every connection: the session is clean.
void OnConnect(mosquitto* handle, void* context, int code) {
  auto& subscriber = *static_cast<Subscriber*>(context);
  // A refused connection subscribes to nothing, so StartSubscriber's wait for the SUBACK runs out.
  if (code == 0)
    mosquitto_subscribe_v5(handle, nullptr, subscriber.filter.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                           nullptr);
}

void OnSubscribe(mosquitto*, void* context, int, int, const int*) {
  auto& subscriber = *static_cast<Subscriber*>(context);
  std::lock_guard<std::mutex> hold(subscriber.lock);
  // Nothing sets this back to false, so it tells of the first SUBACK, not of the current
  // connection.
  subscriber.subscribed = true;
  subscriber.changed.notify_all();
}

}  // namespace

std::string MissingBrokerTools() {
  std::string missing;
  for (const char* tool : {kMosquitto, kPasswd, kOpenssl}) {
    // The separator goes before every name but the first: "/usr/sbin/mosquitto, /usr/bin/openssl"
    // when those two are missing.
    if (access(tool, X_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing;
}

// The broker is stopped first because it still writes to its persistence folder while it ends. dir
// is empty if mkdtemp never succeeded.
MosquittoBroker::~MosquittoBroker() {
  StopBroker(*this);
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

bool PrepareBroker(MosquittoBroker& broker, std::string* why) {
  char name[] = "/tmp/qbx-broker-XXXXXX";
  if (mkdtemp(name) == nullptr) {
    *why = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  broker.dir = name;
  // All three sockets are held until the last port is chosen, so no port comes up twice; they are
  // closed before the broker has to bind them.
  int held[3] = {-1, -1, -1};
  broker.plainPort = FreePort(&held[0]);
  broker.tlsPort = FreePort(&held[1]);
  broker.certPort = FreePort(&held[2]);
  for (int fd : held) {
    if (fd >= 0) close(fd);
  }
  if (broker.plainPort == 0 || broker.tlsPort == 0 || broker.certPort == 0) {
    *why = "no free port on the loopback";
    return false;
  }
  if (!MakeFiles(broker, why)) return false;
  WriteConfig(broker);
  return true;
}

bool StartBroker(MosquittoBroker& broker, std::string* why) {
  std::string log = broker.dir + "/mosquitto.log";
  std::string config = broker.dir + "/mosquitto.conf";
  pid_t pid = fork();
  if (pid == 0) {
    // Appended, so the log keeps what earlier starts wrote.
    freopen(log.c_str(), "a", stderr);
    freopen("/dev/null", "w", stdout);
    execl(kMosquitto, kMosquitto, "-c", config.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  broker.pid = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once it is reaped its pid may be reused, so the pid is
    // cleared and StopBroker will not signal it.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      broker.pid = -1;
      *why = "mosquitto ended at its start: " + FileText(log);
      return false;
    }
    if (Listening(broker.plainPort) && Listening(broker.tlsPort) && Listening(broker.certPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *why = "mosquitto did not listen in time: " + FileText(log);
  // The child may still be running here; broker.pid stays set so that StopBroker or the destructor
  // ends it.
  return false;
}

void StopBroker(MosquittoBroker& broker) {
  // Also guards kill, which takes -1 as every process the caller may signal.
  if (broker.pid <= 0) return;
  kill(broker.pid, SIGTERM);
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again; there is no time limit.
  while (waitpid(broker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  broker.pid = -1;
}

Subscriber::~Subscriber() { StopSubscriber(*this); }

bool StartSubscriber(Subscriber& subscriber, const MosquittoBroker& broker, const std::string& filter,
                     std::string* why) {
  mosquitto_lib_init();
  subscriber.filter = filter;
  // A session that outlives the connection: what is published while the
  // broker restarts and the subscriber reconnects is kept for it.
  subscriber.handle = mosquitto_new(("qbx-test-subscriber-" + std::to_string(getpid())).c_str(), false,
                                    &subscriber);
  if (subscriber.handle == nullptr) {
    *why = "mosquitto_new failed";
    return false;
  }
  mosquitto_int_option(subscriber.handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_username_pw_set(subscriber.handle, broker.user.c_str(), broker.password.c_str());
  // The callbacks are set before the loop thread starts, so the first connection already finds
  // them.
  mosquitto_connect_callback_set(subscriber.handle, OnConnect);
  mosquitto_message_callback_set(subscriber.handle, OnMessage);
  mosquitto_subscribe_callback_set(subscriber.handle, OnSubscribe);
  // Retries stay one second apart, with no growing delay, so a restarted broker is found again
  // soon.
  mosquitto_reconnect_delay_set(subscriber.handle, 1, 1, false);
  mosquitto_property* properties = nullptr;
  // In MQTT 5 a session ends with its connection unless an expiry is given; this one is kept for
  // 3600 seconds, an hour.
  mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 3600);
  int code = mosquitto_connect_bind_v5(subscriber.handle, "127.0.0.1", broker.plainPort, 30, nullptr,
                                       properties);
  mosquitto_property_free_all(&properties);
  if (code == MOSQ_ERR_SUCCESS) code = mosquitto_loop_start(subscriber.handle);
  // On this and later failures the handle stays set, and StopSubscriber releases it.
  if (code != MOSQ_ERR_SUCCESS) {
    *why = std::string("subscriber: ") + mosquitto_strerror(code);
    return false;
  }
  std::unique_lock<std::mutex> hold(subscriber.lock);
  // The flag is tested before the first sleep, so a SUBACK that came before the lock was taken is
  // not missed.
  if (!subscriber.changed.wait_for(hold, std::chrono::milliseconds(kStartLimitMs),
                                   [&] { return subscriber.subscribed; })) {
    *why = "subscriber: no SUBACK";
    return false;
  }
  return true;
}

// The disconnect lets the loop thread finish, the stop joins it, and only then is the handle
// destroyed. Clearing it makes a second call, such as the destructor's, do nothing.
void StopSubscriber(Subscriber& subscriber) {
  if (subscriber.handle == nullptr) return;
  mosquitto_disconnect(subscriber.handle);
  // Not forced: a cancelled loop thread would leave the library's mutexes locked.
  mosquitto_loop_stop(subscriber.handle, false);
  mosquitto_destroy(subscriber.handle);
  subscriber.handle = nullptr;
}

std::vector<ReceivedMessage> WaitForMessages(
    Subscriber& subscriber, const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
    int deadlineMs) {
  std::unique_lock<std::mutex> hold(subscriber.lock);
  // done runs with the lock held, so it must look only at the vector it is given; calling
  // MessagesOn on the same subscriber would deadlock.
  subscriber.changed.wait_for(hold, std::chrono::milliseconds(deadlineMs),
                              [&] { return done(subscriber.messages); });
  return subscriber.messages;
}

// Returns copies in order of arrival without waiting; empty if nothing on that exact topic has
// come yet.
std::vector<ReceivedMessage> MessagesOn(Subscriber& subscriber, const std::string& topic) {
  std::lock_guard<std::mutex> hold(subscriber.lock);
  std::vector<ReceivedMessage> found;
  for (const ReceivedMessage& message : subscriber.messages) {
    if (message.topic == topic) found.push_back(message);
  }
  return found;
}

}  // namespace qbxtest
