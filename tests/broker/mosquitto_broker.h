#pragma once
// A real MQTT broker for the tests: Debian's mosquitto on free ports of the
// loopback, with a login, a TLS listener and one that wants a client
// certificate, all made in a folder of its own at test time; and a
// subscriber that collects what the broker sends.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace qbxtest {

// "" when mosquitto, mosquitto_passwd and openssl are all there, else what
// is missing (the tests then skip, saying so).
std::string MissingBrokerTools();

struct MosquittoBroker {
  std::string dir;
  int plainPort = 0;
  int tlsPort = 0;   // server certificate for localhost, signed by caFile
  int certPort = 0;  // TLS and a client certificate signed by caFile required
  std::string user = "station7";
  std::string password = "Pw-9f3!kq";
  std::string caFile, clientCert, clientKey;
  std::string otherCaFile;  // a CA that signed nothing the broker has
  pid_t pid = -1;
  MosquittoBroker() = default;
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;
};

// The folder, the certificates, the password file, the configuration and
// three free ports; the broker is not started.
bool PrepareBroker(MosquittoBroker& broker, std::string* why);
// Starts it (again, on the same ports) and waits until every listener
// takes connections.
bool StartBroker(MosquittoBroker& broker, std::string* why);
// SIGTERM, waited for.
void StopBroker(MosquittoBroker& broker);

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

struct Subscriber {
  mosquitto* handle = nullptr;
  std::string filter;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ReceivedMessage> messages;
  bool subscribed = false;
  Subscriber() = default;
  ~Subscriber();
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
};

// Subscribes to filter on the plain listener (again after the broker
// comes back), seeing retain flags as published; waits for the SUBACK.
bool StartSubscriber(Subscriber& subscriber, const MosquittoBroker& broker, const std::string& filter,
                     std::string* why);
void StopSubscriber(Subscriber& subscriber);
// Waits until done(messages) or the deadline; what it saw either way.
std::vector<ReceivedMessage> WaitForMessages(
    Subscriber& subscriber, const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
    int deadlineMs);
std::vector<ReceivedMessage> MessagesOn(Subscriber& subscriber, const std::string& topic);

}  // namespace qbxtest
