// A unit's handle: its port opened and closed with the command words'
// settings, on the waits of whichever thread drives it.

#include <string>
#include <utility>

#include "api/api_state.h"
#include "api/unit_job.h"
#include "link/port_tables.h"
#include "link/station_link.h"
#include "platform/serial_port.h"
#include "station/setting_refusals.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

// Returns the first complaint, or an empty string when the settings pass. Open calls it before it
// changes anything in the unit.
std::string SettingsRefused(const PortSettings& settings) {
  if (!IsLineRate(settings.baud)) return BaudRefused("baud", std::to_string(settings.baud));
  // Written as "not above zero" so that NaN is refused too. The upper bound of 3600 seconds comes
  // to 3600000 milliseconds, which fits the int MillisecondsOf returns.
  if (!(settings.timeoutSeconds > 0) || settings.timeoutSeconds > 3600) {
    return TimeoutRefused("timeout", std::to_string(settings.timeoutSeconds));
  }
  for (const auto& entry : settings.comMap) {
    if (entry.first < 1 || entry.first > kPortChoices) return ComRefused("com", std::to_string(entry.first));
  }
  return {};
}

// A port for which ComPortNumber gives 0 is taken as the device itself; any other is looked up in
// the caller's COM mappings.
std::string DeviceOf(const std::string& port, const PortSettings& settings) {
  const int number = ComPortNumber(port);
  if (number == 0) return port;
  ComPortMap map;
  // The index is not checked here: SettingsRefused has already limited the keys to 1 through
  // kPortChoices.
  for (const auto& entry : settings.comMap) map.devices[entry.first] = entry.second;
  return ComDevicePath(map, number);
}

// COM1 on /dev/ttyUSB0 gives "COM1 (/dev/ttyUSB0)"; a port named by its device is given once.
std::string Named(const UnitState& state) {
  const std::string& port = state.station.name;
  return port == state.device ? port : port + " (" + state.device + ")";
}

}  // namespace

Result Failure(int status, const std::string& reason) {
  Result result;
  result.ok = false;
  result.status = status;
  result.reason = reason;
  return result;
}

Result Success() {
  Result result;
  result.ok = true;
  result.status = kExitDone;
  return result;
}

Unit::Unit() : state_(std::make_unique<UnitState>()) {}

// A moved-from handle has no state and so nothing to close. A failure to close is dropped here; a
// caller who wants to know of it calls Close first.
Unit::~Unit() {
  if (state_) (void)Close(*this);
}

// The UnitState stays where it is and only the pointer to it moves, so station.waits, which points
// into it, remains valid.
Unit::Unit(Unit&& other) noexcept = default;

Unit& Unit::operator=(Unit&& other) noexcept {
  if (this != &other) {
    if (state_) (void)Close(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}

bool Unit::IsOpen() const { return state_ && state_->opened; }

const std::string& Unit::Port() const { return state_->station.name; }

const std::string& Unit::Device() const { return state_->device; }

Result Open(Unit& unit, const std::string& port, const PortSettings& settings) {
  UnitState& state = StateAccess::Of(unit);
  if (state.opened) return Failure(kExitUsage, port + ": the unit is open already on " + Named(state));
  const std::string refused = SettingsRefused(settings);
  if (!refused.empty()) return Failure(kExitUsage, refused);
  // The names are set before the port is opened because Named needs them for the failure text.
  // They stay after a failed open, so only opened tells whether the unit has a port.
  state.device = DeviceOf(port, settings);
  state.station.name = port;
  state.station.waits = &state.waits;
  state.baud = settings.baud;
  state.timeoutMs = MillisecondsOf(settings.timeoutSeconds);
  state.station.timeoutMs = state.timeoutMs;
  std::string reason;
  if (OpenStationPort(state.station, state.device, settings.baud, &reason) != kStatusOk) {
    return Failure(kExitPort, Named(state) + ": " + reason);
  }
  state.opened = true;
  return Success();
}

Result Close(Unit& unit) {
  UnitState& state = StateAccess::Of(unit);
  Result result = Success();
  std::string reason;
  if (state.opened && CloseStationPort(state.station, &reason) != kStatusOk) {
    result = Failure(kExitPort, "closing " + Named(state) + ": " + reason);
  }
  // Cleared even when closing failed, so a second Close does nothing and Open may be tried again.
  state.opened = false;
  return result;
}

}  // namespace qbxflash
