/*
 * Sends spooled events over an MQTT connection and records how far the broker has acknowledged
 * them. Run is the loop: connect when due, sync the own segment, take acknowledgements, fill the
 * window, save progress, then wait on the eventfd and the broker's socket. StartPublisher runs it
 * on a thread that first claims earlier segments; SendSegments runs it on the caller's thread over
 * segments already claimed. While the thread runs, other threads touch only the atomics of
 * PublisherState, and its plain fields are read after the join. A lost connection rewinds to the
 * last acknowledged offset, so the broker may get an event twice.
 */
#include "broker/publisher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>

#include "broker/mqtt_connection.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr size_t kWindow = 256;  // events in flight: enough to keep a local broker busy
constexpr int kFirstBackoffMs = 500;
constexpr int kLastBackoffMs = 5000;
constexpr int kConnectLimitMs = 10000;
constexpr int kIdlePollMs = 1000;
constexpr int kLastWordMs = 500;  // for "offline" when the drain has used its time
constexpr int kOutcomeMs = 1000;  // at the stop, for the outcome of a connection underway

// One segment in the sending order. The own one is a copy of the spool's record sharing its
// descriptor, so it is not released here but by CloseSpool.
struct Sending {
  SpoolSegment segment;
  bool own = false;
  bool done = false;   // removed, or the own segment read to its end at the stop
  uint64_t saved = 0;  // the acked offset last written beside it
};

// An event handed to the connection. end is the offset just past its record, which becomes the
// segment's acked offset once this event and those sent before it are acknowledged.
struct InFlight {
  int mid = 0;
  size_t segment = 0;
  uint64_t end = 0;
  bool acked = false;
};

}  // namespace

// What the loop keeps between turns. Segments before sendSegment have been read to their end, and
// window is in sending order, so its front is the oldest event still due. stop and drainUntil are
// atomic because StopPublisher sets them while the thread runs.
struct PublisherState {
  MqttSettings settings;
  Spool* spool = nullptr;  // this command's; none for `qbxflash publish`
  std::vector<Sending> segments;
  size_t sendSegment = 0;
  SegmentReader reader;
  std::deque<InFlight> window;
  MqttConnection connection;
  std::vector<std::string> troubles;
  Clock::time_point nextAttempt;
  Clock::time_point connectStarted;
  // How far the own segment has been synced; the reader goes no further.
  uint64_t synced = 0;
  uint64_t published = 0;
  uint64_t left = 0;  // counted at the end, while the segments are still open
  // When the loop first saw stop, on the NowMs clock; 0 until then.
  int64_t stopSeen = 0;
  std::atomic<int64_t> drainUntil{0};  // steady clock, ms
  int dirFd = -1;
  int wakeFd = -1;
  short socketEvents = 0;  // what the last wait found on the broker's socket
  int statusMid = -1;
  int backoffMs = kFirstBackoffMs;
  int attempts = 0;
  std::atomic<bool> stop{false};
  bool backlog = false;
  bool exhausted = false;  // every spooled event has been sent on this connection
  bool wasConnected = false;
  bool reached = false;
  bool statusAcked = false;
};

namespace {

int64_t NowMs() { return std::chrono::duration_cast<Millis>(Clock::now().time_since_epoch()).count(); }

std::string StatusTopic(const PublisherState& state) {
  return state.settings.url.prefix + "/" + TopicLevel(state.settings.station) + "/status";
}

// The random tail keeps two commands at one station from sharing an id, since a broker drops the
// older of two connections with the same one. Clock and process id stand in when getrandom fails.
std::string ClientId(const MqttSettings& settings) {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<uint64_t>(NowMs()) ^ static_cast<uint64_t>(getpid());
  }
  char tail[24];
  std::snprintf(tail, sizeof tail, "-%016" PRIx64, random);
  std::string base = settings.clientId.empty() ? "qbxflash-" + TopicLevel(settings.station)
                                               : settings.clientId;
  return base + tail;
}

// Each distinct text is kept once, in the order first seen, so a broker that stays away through
// many attempts gives one line.
void NoteTrouble(PublisherState& state, const std::string& trouble) {
  if (std::find(state.troubles.begin(), state.troubles.end(), trouble) == state.troubles.end()) {
    state.troubles.push_back(trouble);
  }
}

// Sending starts again from the first event not acknowledged.
void RewindSending(PublisherState& state) {
  // Events acknowledged behind a gap are forgotten too: with the first of three still due and the
  // others acknowledged, all three are sent again.
  state.window.clear();
  state.exhausted = false;
  state.sendSegment = 0;
  while (state.sendSegment < state.segments.size() && state.segments[state.sendSegment].done)
    ++state.sendSegment;
  if (state.sendSegment < state.segments.size()) {
    Sending& sending = state.segments[state.sendSegment];
    StartReading(state.reader, sending.segment.fd, sending.segment.acked);
  }
}

void Disconnected(PublisherState& state) {
  NoteTrouble(state, state.connection.trouble);
  EndConnection(state.connection);
  state.wasConnected = false;
  state.statusMid = -1;
  RewindSending(state);
  // The waits run 500, 1000, 2000, 4000 and then 5000 ms; Connected sets them back to 500.
  state.nextAttempt = Clock::now() + Millis(state.backoffMs);
  state.backoffMs = std::min(state.backoffMs * 2, kLastBackoffMs);
}

// Only begins the connection; Service carries it on and the loop later finds it connected or
// dropped. A backlog run sets no will, as it never says "online" for the station either.
void Connect(PublisherState& state) {
  ConnectionPlan plan;
  plan.clientId = ClientId(state.settings);
  if (!state.backlog) plan.willTopic = StatusTopic(state);
  state.connectStarted = Clock::now();
  ++state.attempts;
  if (!BeginConnection(state.connection, state.settings, plan)) Disconnected(state);
}

// Runs once per connection, on the first turn that finds it up. reached is not cleared by a later
// drop, so it tells whether the broker accepted a login at any time in the run.
void Connected(PublisherState& state) {
  state.wasConnected = true;
  state.reached = true;
  state.backoffMs = kFirstBackoffMs;
  RewindSending(state);
  if (!state.backlog &&
      !PublishOnConnection(state.connection, StatusTopic(state), "online", true, &state.statusMid)) {
    Disconnected(state);
  }
}

// This command's events are made durable before they are sent: one sync
// covers every event spooled since the last.
void SyncOwn(PublisherState& state) {
  if (state.spool == nullptr) return;
  // Pairs with the release store in AppendToSpool: the records below this offset are completely
  // written.
  uint64_t end = state.spool->end.load(std::memory_order_acquire);
  if (end == state.synced) return;
  fdatasync(state.spool->own.fd);
  state.synced = end;
  // There are records past the old limit now, so the reader has more to give.
  state.exhausted = false;
}

// Acknowledgements may come out of order, but the offset moves only over an unbroken run from the
// front. With records ending at 100, 180 and 250, one for the third moves nothing, one for the
// first moves acked to 100, and one for the second then moves it to 250 and counts two events.
void TakeAcknowledgements(PublisherState& state) {
  for (int mid : state.connection.acknowledged) {
    if (mid == state.statusMid) {
      state.statusAcked = true;
      continue;
    }
    for (InFlight& flight : state.window) {
      if (flight.mid == mid) flight.acked = true;
    }
  }
  state.connection.acknowledged.clear();
  while (!state.window.empty() && state.window.front().acked) {
    state.segments[state.window.front().segment].segment.acked = state.window.front().end;
    state.window.pop_front();
    ++state.published;
  }
}

// The next event to send, moving on to the next segment at the end of an
// earlier one.
bool NextToSend(PublisherState& state, SpoolMessage* message, uint64_t* end) {
  while (state.sendSegment < state.segments.size()) {
    Sending& sending = state.segments[state.sendSegment];
    // Holding the own segment to synced keeps an event from going out before its sync; earlier
    // segments have no writer any more and are read to their end.
    state.reader.limit = sending.own ? state.synced : UINT64_MAX;
    if (NextRecord(state.reader, message, end)) return true;
    // The end of the own segment is not final, as more may be appended, so sendSegment stays on
    // it.
    if (sending.own) return false;
    if (++state.sendSegment < state.segments.size()) {
      Sending& next = state.segments[state.sendSegment];
      StartReading(state.reader, next.segment.fd, next.segment.acked);
    }
  }
  return false;
}

void Pump(PublisherState& state) {
  SpoolMessage message;
  uint64_t end = 0;
  while (state.window.size() < kWindow) {
    if (!NextToSend(state, &message, &end)) {
      state.exhausted = true;
      return;
    }
    InFlight flight;
    // Read after NextToSend, which may have moved on, so it names the segment this record came
    // from.
    flight.segment = state.sendSegment;
    flight.end = end;
    std::string topic = state.settings.url.prefix + "/" + message.topic;
    if (!PublishOnConnection(state.connection, topic, message.payload, message.retain, &flight.mid)) return;
    state.window.push_back(flight);
  }
}

// The acked offsets written beside their segments; an earlier command's
// segment acknowledged to its end removed.
void SaveProgress(PublisherState& state) {
  for (size_t i = 0; i < state.segments.size(); ++i) {
    Sending& sending = state.segments[i];
    if (sending.done) continue;
    if (sending.segment.acked != sending.saved) {
      SaveAckedOffset(state.dirFd, sending.segment.name, sending.segment.acked);
      sending.saved = sending.segment.acked;
    }
    bool allSent = i < state.sendSegment;
    // The window follows the segment order, so a front in segment 2 shows that nothing of segments
    // 0 and 1 is still due. Together with allSent this allows the removal; the own segment is left
    // to CloseSpool.
    bool noneInFlight = state.window.empty() || state.window.front().segment > i;
    if (!sending.own && allSent && noneInFlight) {
      RemoveSegment(state.dirFd, sending.segment.name);
      ReleaseSegment(sending.segment);
      sending.done = true;
    }
  }
}

// An empty window is not enough, since it is also empty right after a rewind, before Pump has read
// anything.
bool AllAcknowledged(const PublisherState& state) {
  return state.connection.connected && state.exhausted && state.window.empty();
}

// A backlog run gives up at the first trouble if no login has succeeded, but once reached it keeps
// reconnecting until its limit. The thread's loop ends only after a stop.
bool ShouldEnd(PublisherState& state, bool stopping) {
  bool late = NowMs() >= state.drainUntil.load();
  if (state.backlog) {
    bool unreachable = !state.reached && !state.troubles.empty();
    return unreachable || AllAcknowledged(state) || late;
  }
  if (!stopping) return false;
  // A connection underway at the stop gets a moment to say how it went,
  // so the warning can tell why the events stay spooled.
  bool underway = state.connection.handle != nullptr && !state.connection.connected;
  // The earlier of the two deadlines counts: a stop seen at 10000 with 5000 ms to drain waits
  // until 11000, with 300 ms only until 10300.
  if (underway) return NowMs() >= std::min(state.drainUntil.load(), state.stopSeen + kOutcomeMs);
  return !state.connection.connected || AllAcknowledged(state) || late;
}

// Without a connection the wait lasts until the next attempt. The clamp matters because poll takes
// a negative timeout as forever, and an overdue attempt or deadline gives a negative one.
int PollTimeout(const PublisherState& state, bool stopping) {
  int64_t timeout = kIdlePollMs;
  if (state.connection.handle == nullptr) {
    timeout = std::chrono::duration_cast<Millis>(state.nextAttempt - Clock::now()).count();
  }
  if (stopping || state.backlog) timeout = std::min<int64_t>(timeout, state.drainUntil.load() - NowMs());
  if (stopping) timeout = std::min<int64_t>(timeout, kOutcomeMs / 10);
  return static_cast<int>(std::clamp<int64_t>(timeout, 0, kIdlePollMs));
}

void Wait(PublisherState& state, int timeoutMs) {
  pollfd watched[2] = {{state.wakeFd, POLLIN, 0}, {ConnectionSocket(state.connection), POLLIN, 0}};
  if (ConnectionWantsWrite(state.connection)) watched[1].events |= POLLOUT;
  const bool woke = poll(watched, 2, timeoutMs) > 0;
  state.socketEvents = woke ? watched[1].revents : 0;
  if (woke && (watched[0].revents & POLLIN) != 0) {
    uint64_t count = 0;
    // One read clears the whole count, so several events may share a wake-up. None is missed,
    // because SyncOwn looks at the spool's end on every turn.
    ssize_t got = read(state.wakeFd, &count, sizeof count);
    static_cast<void>(got);
  }
}

void Service(PublisherState& state) {
  if (state.connection.handle == nullptr) return;
  bool alive = ServiceConnection(state.connection, state.socketEvents);
  state.socketEvents = 0;
  // The limit runs from Connect to the accepted login, so a broker that takes the connection but
  // never answers is given up too.
  if (alive && !state.connection.connected && Clock::now() - state.connectStarted > Millis(kConnectLimitMs)) {
    state.connection.trouble = "cannot connect: no answer from the broker";
    alive = false;
  }
  if (!alive) Disconnected(state);
}

// "offline" at a clean stop, then DISCONNECT. When the broker does not
// acknowledge it in time the socket is only closed, so that the broker
// publishes the will instead.
void SayGoodbye(PublisherState& state) {
  if (state.backlog || !state.connection.connected) return;
  state.statusAcked = false;
  if (!PublishOnConnection(state.connection, StatusTopic(state), "offline", true, &state.statusMid)) return;
  // Even with the drain used up there is time for the last word: a deadline of 9000 at time 9200
  // gives until 9700.
  int64_t until = std::max(state.drainUntil.load(), NowMs() + kLastWordMs);
  while (!state.statusAcked && state.connection.connected && NowMs() < until) {
    Wait(state, static_cast<int>(std::min<int64_t>(until - NowMs(), kIdlePollMs)));
    Service(state);
    TakeAcknowledgements(state);
  }
  if (!state.statusAcked) state.connection.connected = false;
}

// Covers a loop that ended in the middle of connecting, where Disconnected never ran to note a
// trouble.
void NoteUnfinishedConnection(PublisherState& state) {
  if (state.connection.handle != nullptr && !state.connection.connected) {
    NoteTrouble(state, state.connection.trouble.empty() ? "cannot connect: no answer from the broker yet"
                                                        : state.connection.trouble);
  }
}

void Run(PublisherState& state) {
  for (;;) {
    bool stopping = state.stop.load();
    if (stopping && state.stopSeen == 0) state.stopSeen = NowMs();
    // After a stop no new attempt is begun, except that a command stopped before its first one
    // still gets it.
    bool due = Clock::now() >= state.nextAttempt && (!stopping || state.attempts == 0);
    if (state.connection.handle == nullptr && due) Connect(state);
    // Done before Pump, so events spooled since the last turn can go out in this one; it also runs
    // while the broker is away.
    SyncOwn(state);
    if (state.connection.connected) {
      if (!state.wasConnected) Connected(state);
      TakeAcknowledgements(state);
      // Tested again because Connected drops the connection when the "online" message cannot be
      // sent.
      if (state.connection.connected) Pump(state);
      SaveProgress(state);
    }
    if (ShouldEnd(state, stopping)) break;
    Wait(state, PollTimeout(state, stopping));
    Service(state);
  }
  NoteUnfinishedConnection(state);
  SayGoodbye(state);
  TakeAcknowledgements(state);
  // Saved after the goodbye, whose wait can still bring in acknowledgements for events.
  SaveProgress(state);
  EndConnection(state.connection);
}

// Events sent but not acknowledged count as left. It reads through the descriptors, so it must run
// before the segments are released.
uint64_t EventsLeft(const PublisherState& state) {
  uint64_t left = 0;
  for (const Sending& sending : state.segments) {
    if (!sending.done) left += CountRecords(sending.segment.fd, sending.segment.acked);
  }
  return left;
}

// An earlier command's segment, going to the same broker, that no running
// process holds.
void ClaimEarlierSegments(PublisherState& state) {
  std::string url = MqttUrlText(state.settings.url);
  for (const std::string& name : SegmentNames(state.dirFd)) {
    // Names from the own one onward are left alone. Stopping here relies on SegmentNames giving
    // them in ascending order.
    if (name >= state.spool->own.name) break;
    Sending sending;
    if (!ClaimSegment(state.dirFd, name, &sending.segment)) continue;
    // Another broker's segment is let go, so that 'qbxflash publish' can claim it.
    if (sending.segment.header.url != url) {
      ReleaseSegment(sending.segment);
      continue;
    }
    sending.saved = sending.segment.acked;
    state.segments.push_back(std::move(sending));
  }
  // The own segment goes last, so earlier events leave first and NextToSend, which never moves
  // past it, still gets to all of them.
  Sending own;
  own.segment = state.spool->own;
  own.own = true;
  own.saved = own.segment.acked;
  state.segments.push_back(own);
  RewindSending(state);
}

void ReleaseEarlierSegments(PublisherState& state) {
  for (Sending& sending : state.segments) {
    if (!sending.own) ReleaseSegment(sending.segment);
  }
}

std::string KeptText(const PublisherState& state, uint64_t left) {
  return std::to_string(left) + (left == 1 ? " event" : " events") + " kept in " + state.spool->dir +
         " for 'qbxflash publish'";
}

std::vector<std::string> Warnings(const PublisherState& state, uint64_t left) {
  std::string url = MqttUrlText(state.settings.url) + ": ";
  std::vector<std::string> warnings;
  for (const std::string& trouble : state.troubles) warnings.push_back(url + trouble);
  if (left > 0 && warnings.empty()) {
    warnings.push_back(url + "the broker had not acknowledged every event at the end");
  }
  // warnings cannot be empty here, as the branch above adds a line when events are left and no
  // trouble was noted.
  if (left > 0) warnings.back() += "; " + KeptText(state, left);
  // Another thread may still be in AppendToSpool, which writes failure under this mutex.
  std::lock_guard<std::mutex> hold(state.spool->appending);
  if (!state.spool->failure.empty()) warnings.push_back(state.spool->failure);
  return warnings;
}

}  // namespace

Publisher::Publisher() = default;
Publisher::~Publisher() {
  // Destroying a joinable thread would end the program. No time is given for events, though a
  // connected publisher still says "offline".
  if (thread.joinable()) StopPublisher(*this, 0);
}

bool StartPublisher(Publisher& publisher, const MqttSettings& settings, Spool& spool, std::string* why) {
  StartMqttLibrary();
  publisher.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (publisher.wakeFd < 0) {
    *why = std::string("cannot start publishing: ") + std::strerror(errno);
    return false;
  }
  // Set only once the eventfd exists, as PublishMessage takes a null spool to mean not started and
  // drops the event.
  publisher.spool = &spool;
  publisher.state = std::make_unique<PublisherState>();
  PublisherState& state = *publisher.state;
  state.settings = settings;
  state.spool = &spool;
  state.dirFd = spool.dirFd;
  state.wakeFd = publisher.wakeFd;
  // Starts at the first record, so events spooled before this call are synced and sent as well.
  state.synced = spool.own.acked;
  state.nextAttempt = Clock::now();
  // The thread refers to the state on the heap, which must outlive it; StopPublisher joins before
  // anything is freed.
  publisher.thread = std::thread([&state] {
    ClaimEarlierSegments(state);
    Run(state);
    state.left = EventsLeft(state);
    ReleaseEarlierSegments(state);
  });
  return true;
}

void PublishMessage(Publisher& publisher, const SpoolMessage& message) {
  // After a failed append there is nothing to wake for; the reason stays in the spool's failure
  // until Warnings reports it.
  if (publisher.spool == nullptr || !AppendToSpool(*publisher.spool, message)) return;
  uint64_t one = 1;
  ssize_t wrote = write(publisher.wakeFd, &one, sizeof one);
  static_cast<void>(wrote);
}

PublisherEnd StopPublisher(Publisher& publisher, int drainMs) {
  PublisherEnd end;
  if (!publisher.thread.joinable()) return end;
  PublisherState& state = *publisher.state;
  // Set before stop: a loop that saw stop first would find the old deadline of 0 and end without
  // draining.
  state.drainUntil = NowMs() + std::max(drainMs, 0);
  state.stop = true;
  uint64_t one = 1;
  ssize_t wrote = write(publisher.wakeFd, &one, sizeof one);
  static_cast<void>(wrote);
  // The join comes before state is read and before wakeFd is closed, since the thread uses both.
  publisher.thread.join();
  end.published = state.published;
  end.left = state.left;
  end.warnings = Warnings(state, end.left);
  close(publisher.wakeFd);
  publisher.wakeFd = -1;
  return end;
}

BacklogEnd SendSegments(const MqttSettings& settings, int dirFd, const std::vector<SpoolSegment>& segments,
                        int limitMs) {
  StartMqttLibrary();
  // wakeFd stays -1, which poll ignores, and stop is never set, so drainUntil serves as the time
  // limit.
  PublisherState state;
  state.settings = settings;
  state.backlog = true;
  state.dirFd = dirFd;
  state.nextAttempt = Clock::now();
  state.drainUntil = NowMs() + limitMs;
  for (const SpoolSegment& segment : segments) {
    Sending sending;
    sending.segment = segment;
    sending.saved = segment.acked;
    state.segments.push_back(sending);
  }
  RewindSending(state);
  Run(state);
  BacklogEnd end;
  end.published = state.published;
  end.left = EventsLeft(state);
  end.reached = state.reached;
  end.troubles = state.troubles;
  ReleaseEarlierSegments(state);
  return end;
}

}  // namespace qbxflash
