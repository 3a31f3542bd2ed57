#pragma once
// A unit link whose other end is qbxsim's unit state machine, in-process:
// every byte both ways and every tick delay is kept for the test to check.
#include <cstdint>
#include <deque>
#include <vector>

#include "link/unit_link.h"
#include "platform/serial_port.h"
#include "sim/unit_state.h"

namespace qbxflash {

namespace simulated_link {

using Bytes = std::vector<uint8_t>;

// Thrown when the protocol waits for a byte the unit never sends: on the
// port that is a wait for F1.
struct UnitSilent {};

// The simulated unit and what crossed the link.
struct SimulatedUnit {
  qbxsim::UnitState unit;
  std::deque<uint8_t> waiting;  // sent by the unit, not yet read
  Bytes toUnit;
  Bytes toHost;
  std::vector<int> ticks;
  uint16_t flushStatus = kStatusOk;
  bool pollFails = false;  // the port fails once nothing waits
};

inline SimulatedUnit& Of(void* context) { return *static_cast<SimulatedUnit*>(context); }

inline uint16_t SendToUnit(void* context, uint8_t value) {
  SimulatedUnit& sim = Of(context);
  sim.toUnit.push_back(value);
  qbxsim::UnitOutput out;
  qbxsim::UnitFeed(sim.unit, value, out);
  for (const auto& chunk : out.replies)
    sim.waiting.insert(sim.waiting.end(), chunk.bytes.begin(), chunk.bytes.end());
  return kStatusOk;
}

inline uint16_t SendAllToUnit(void* context, const uint8_t* values, int count) {
  for (int i = 0; i < count; ++i) SendToUnit(context, values[i]);
  return kStatusOk;
}

inline PolledByte PollUnit(void* context) {
  SimulatedUnit& sim = Of(context);
  if (sim.waiting.empty()) return {sim.pollFails ? kStatusDeviceFailed : kStatusNothingReceived, 0};
  const uint8_t value = sim.waiting.front();
  sim.waiting.pop_front();
  sim.toHost.push_back(value);
  return {kStatusOk, value};
}

inline uint16_t ReceiveFromUnit(void* context, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (Of(context).waiting.empty()) throw UnitSilent{};
    out[i] = PollUnit(context).value;
  }
  return kStatusOk;
}

inline uint16_t FlushUnitLink(void* context) {
  Of(context).waiting.clear();
  return Of(context).flushStatus;
}

inline void CountTicks(void* context, int ticks) { Of(context).ticks.push_back(ticks); }

inline UnitLink SimulatedLink(SimulatedUnit& sim) {
  UnitLink link;
  link.context = &sim;
  link.sendBytes = SendAllToUnit;
  link.receiveBytes = ReceiveFromUnit;
  link.sendByte = SendToUnit;
  link.pollByte = PollUnit;
  link.flush = FlushUnitLink;
  link.tickDelay = CountTicks;
  return link;
}

}  // namespace simulated_link

}  // namespace qbxflash
