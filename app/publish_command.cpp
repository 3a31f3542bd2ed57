/*
 * Sends the events waiting in the spool to a broker and returns the outcome as the exit status.
 * With --mqtt the settings built here are handed on as an override; without it a null pointer goes
 * instead. Unusable broker options or no spool folder end the command before the backlog is
 * touched.
 */
#include "app/publish_command.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "broker/mqtt_settings.h"
#include "broker/mqtt_url.h"
#include "broker/publish_backlog.h"
#include "broker/spool_folder.h"
#include "station/plant_fields.h"
#include "station/station_events.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

// --mqtt: every segment to this broker, whatever broker it was meant for.
bool OverrideOf(const StationOptions& options, const std::string& station, MqttSettings* settings) {
  std::string why;
  if (!ParseMqttUrl(options.mqtt, &settings->url, &why)) {
    Diagnose("--mqtt: " + why);
    return false;
  }
  if (!ReadMqttPassword(options.mqttPasswordFile, &settings->password, &settings->hasPassword, &why)) {
    Diagnose(why);
    return false;
  }
  settings->caFile = options.mqttCa;
  settings->certFile = options.mqttCert;
  settings->keyFile = options.mqttKey;
  settings->station = TopicLevel(station);
  // MQTT brokers drop an existing connection when another arrives with the same client id, so part
  // of a new run id follows the station's name.
  settings->clientId = "qbxflash-publish-" + settings->station + "-" + NewRunId().substr(0, 8);
  return true;
}

}  // namespace

int RunPublishCommand(const StationCommandLine& line) {
  const StationOptions& options = line.options;
  const std::string station = options.station.empty() ? HostName() : options.station;
  MqttSettings override;
  if (!options.mqtt.empty() && !OverrideOf(options, station, &override)) return kExitUsage;
  const std::string dir = options.spool.empty() ? DefaultSpoolDir() : options.spool;
  if (dir.empty()) {
    Diagnose("no folder for the spool: set HOME or XDG_STATE_HOME, or give --spool");
    return kExitUsage;
  }
  std::vector<std::string> lines;
  const int status = PublishBacklog(options.mqtt.empty() ? nullptr : &override, dir, station,
                                    options.mqttPasswordFile, &lines);
  // Only kExitDone sends these lines to standard output; after any other status they go to
  // standard error.
  for (const std::string& text : lines)
    WriteLineWhole(status == kExitDone ? STDOUT_FILENO : STDERR_FILENO, text);
  return status;
}

}  // namespace qbxflash
