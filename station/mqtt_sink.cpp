#include "station/mqtt_sink.h"

#include <utility>

#include "broker/mqtt_settings.h"

namespace qbxflash {

namespace {

// The dashboard's state of a slot at this step; "" where it stays as it was
// (a retry is still writing or reading; the end is the result's to tell).
const char* StateOf(UnitPhase phase) {
  switch (phase) {
    case UnitPhase::Handshake: return "handshake";
    case UnitPhase::Writing: return "writing";
    case UnitPhase::Verifying: return "verifying";
    case UnitPhase::Reading: return "reading";
    case UnitPhase::Waiting:
    case UnitPhase::Gone: return "idle";  // a station's slot with no unit at work
    case UnitPhase::Retry:
    case UnitPhase::Done:
    case UnitPhase::Failed: return "";
  }
  return "";
}

std::string UnitTopic(const MqttSink& sink, const StationEvent& event, const char* leaf) {
  return sink.station + '/' + TopicLevel(PortLevel(event.device)) + '/' + leaf;
}

void Send(MqttSink& sink, std::string topic, std::string payload, bool retain) {
  SpoolMessage message;
  message.topic = std::move(topic);
  message.payload = std::move(payload);
  message.retain = retain;
  PublishMessage(*sink.publisher, message);
}

void TellState(MqttSink& sink, const StationEvent& event, const std::string& state) {
  if (state.empty()) return;
  if (sink.lastState.size() <= event.unit) sink.lastState.resize(event.unit + 1);
  if (sink.lastState[event.unit] == state) return;
  sink.lastState[event.unit] = state;
  Send(sink, UnitTopic(sink, event, "state"), state, true);
}

void Tell(void* context, const StationEvent& event) {
  MqttSink& sink = *static_cast<MqttSink*>(context);
  if (event.kind == EventKind::Progress) return TellState(sink, event, StateOf(event.progress.phase));
  if (event.kind == EventKind::Total)
    return Send(sink, sink.station + "/result", EventJson(event, *sink.plant), false);
  Send(sink, UnitTopic(sink, event, EventName(event.kind)), EventJson(event, *sink.plant), false);
  if (event.kind == EventKind::Result) TellState(sink, event, Ok(event) ? "done" : "failed");
  if (event.kind == EventKind::Gone) TellState(sink, event, "idle");
}

}  // namespace

EventSink MqttEventsSink(MqttSink& sink) { return EventSink{&sink, Tell}; }

}  // namespace qbxflash
