#pragma once
// The publisher: a thread of its own that sends the spool's events to the
// broker, QoS 1, in the order they were spooled, and moves the spool's
// acknowledged offset over each run of events the broker has acknowledged.
// The network never holds up the caller: connecting, DNS and TLS happen on
// the publisher's thread, and while the broker is away the events wait in
// the spool, to go out in order when it is back.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker/mqtt_settings.h"
#include "broker/spool.h"

namespace qbxflash {

struct PublisherState;

struct Publisher {
  std::thread thread;
  int wakeFd = -1;  // an eventfd: an event spooled, or the stop
  Spool* spool = nullptr;
  std::unique_ptr<PublisherState> state;
  Publisher();
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;
};

struct PublisherEnd {
  uint64_t published = 0;             // events the broker acknowledged
  uint64_t left = 0;                  // events still in the spool for a later command or `qbxflash publish`
  std::vector<std::string> warnings;  // one per distinct trouble, never with the password
};

// Starts the thread and returns at once. Before this command's events it
// sends those that earlier commands left in the spool for the same broker
// (the segments no running process holds), oldest first. The station's
// PREFIX/STATION/status is "online" (retained) while connected, and the
// will makes it "offline". The spool stays the caller's: close it after
// StopPublisher.
bool StartPublisher(Publisher& publisher, const MqttSettings& settings, Spool& spool, std::string* why);

// Spools the event, then wakes the publisher; from any thread, never
// waiting for the network.
void PublishMessage(Publisher& publisher, const SpoolMessage& message);

// When connected, waits at most drainMs for the acknowledgements still
// due, publishes "offline" and disconnects; when not, stops at once (the
// events stay spooled).
PublisherEnd StopPublisher(Publisher& publisher, int drainMs);

// For `qbxflash publish`: the claimed segments sent to settings on the
// caller's thread, with no will and no status; ends when every event is
// acknowledged, when the broker cannot be reached or refuses the login, or
// after limitMs. Acknowledged segments are removed; all are released.
struct BacklogEnd {
  uint64_t published = 0;
  uint64_t left = 0;
  bool reached = false;  // the broker accepted the login
  std::vector<std::string> troubles;
};
BacklogEnd SendSegments(const MqttSettings& settings, int dirFd, const std::vector<SpoolSegment>& segments,
                        int limitMs);

}  // namespace qbxflash
