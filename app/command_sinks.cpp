/*
 * Connects a command's events to their destinations. ChooseSinks adds the display, the lines and
 * any report or metrics file to the outlet, and StartBrokerSink adds the MQTT sink once its spool
 * and publisher have started. The state lives in CommandSinks, and some sinks hold pointers into
 * it, into the outlet's plant fields or into the command's files, so these must stay in place
 * while events flow. ChooseSinks comes first because StartDisplay and DisplayDueMs go by the rack
 * flag it sets. FinishSinks ends the broker's side after the last event.
 */
#include "app/command_sinks.h"

#include <unistd.h>

#include <chrono>

#include "base/diagnostics.h"
#include "broker/mqtt_settings.h"
#include "broker/mqtt_url.h"
#include "broker/spool_folder.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

// How long the end of a command waits for the broker's last
// acknowledgements when it is connected; a broker that is away is not
// waited for at all.
constexpr int kDrainMs = 3000;

// Both the caller's *reason and standard error get the same text, and the status comes back so
// that a refusal is one return statement. reason must not be null.
int Refused(std::string* reason, const std::string& why) {
  *reason = why;
  Diagnose(why);
  return kExitUsage;
}

int SettingsOf(const StationOptions& options, const PlantFields& plant, MqttSettings* settings,
               std::string* reason) {
  std::string why;
  if (!ParseMqttUrl(options.mqtt, &settings->url, &why)) return Refused(reason, "--mqtt: " + why);
  if (!ReadMqttPassword(options.mqttPasswordFile, &settings->password, &settings->hasPassword, &why)) {
    return Refused(reason, why);
  }
  settings->caFile = options.mqttCa;
  settings->certFile = options.mqttCert;
  settings->keyFile = options.mqttKey;
  settings->station = TopicLevel(plant.station);
  // Only the first eight characters of the run go in: station level "a" and run "0123456789" give
  // "qbxflash-a-01234567". A shorter run is used whole.
  settings->clientId = "qbxflash-" + settings->station + "-" + plant.run.substr(0, 8);
  return kExitDone;
}

// The spool first: every event is on disk before it is sent.
int StartBroker(CommandSinks& sinks, EventOutlet& outlet, const StationOptions& options,
                std::string* reason) {
  MqttSettings settings;
  if (SettingsOf(options, outlet.plant, &settings, reason) != kExitDone) return kExitUsage;
  const std::string dir = options.spool.empty() ? DefaultSpoolDir() : options.spool;
  if (dir.empty())
    return Refused(reason, "no folder for the spool: set HOME or XDG_STATE_HOME, or give --spool");
  SpoolHeader header;
  header.url = MqttUrlText(settings.url);
  header.caFile = settings.caFile;
  header.certFile = settings.certFile;
  header.keyFile = settings.keyFile;
  std::string why;
  if (!OpenSpool(sinks.spool, dir, options.spoolMax, header, &why)) return Refused(reason, why);
  if (!StartPublisher(sinks.publisher, settings, sinks.spool, &why)) {
    // publishing is still false here, so FinishSinks would pass over this spool; it has to be
    // closed before refusing.
    CloseSpool(sinks.spool);
    return Refused(reason, why);
  }
  sinks.publishing = true;
  sinks.mqtt = MqttSink{&sinks.publisher, &outlet.plant, settings.station, {}};
  return kExitDone;
}

}  // namespace

void ChooseSinks(CommandSinks& sinks, EventOutlet& outlet, const StationCommandLine& line,
                 const CommandFiles& files, const StationReport& report, bool slots) {
  const StationOptions& options = line.options;
  sinks.rack = slots || options.ports.size() > 1;
  // With the rack's display the lines go through the screen object instead of straight to standard
  // output. The plain and JSON writers both get this output, but only one of them is added as a
  // sink below.
  const LineOut out = sinks.rack ? RackLines(sinks.screen) : StandardOutputLines();
  sinks.plain.out = out;
  sinks.json = JsonLines{out, &outlet.plant};
  sinks.report = ReportSink{report, &files.report, &outlet.plant};
  if (sinks.rack) {
    AddSink(outlet, RackDisplaySink(sinks.screen));
  } else {
    sinks.oneUnit.progress = MakeProgressWriter(STDERR_FILENO, options.quiet);
    AddSink(outlet, OneUnitDisplaySink(sinks.oneUnit));
  }
  AddSink(outlet, options.json ? JsonLinesSink(sinks.json) : PlainLinesSink(sinks.plain));
  if (!options.report.empty()) AddSink(outlet, ReportFileSink(sinks.report));
  if (!options.metrics.empty()) {
    sinks.metrics.path = options.metrics;
    sinks.metrics.station = outlet.plant.station;
    AddSink(outlet, MetricsFileSink(sinks.metrics));
  }
}

int StartBrokerSink(CommandSinks& sinks, EventOutlet& outlet, const StationOptions& options,
                    std::string* reason) {
  if (options.mqtt.empty()) return kExitDone;
  const int status = StartBroker(sinks, outlet, options, reason);
  if (status == kExitDone) AddSink(outlet, MqttEventsSink(sinks.mqtt));
  return status;
}

void StartDisplay(CommandSinks& sinks, const std::vector<UnitPort>& ports, uint64_t blocks, bool quiet) {
  if (!sinks.rack) return;
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (const UnitPort& port : ports) names.push_back(port.name);
  StartRackScreen(sinks.screen, names, blocks, quiet);
}

void StartStationDisplay(CommandSinks& sinks) { ShowStationHeader(sinks.screen); }

void ShowEnding(CommandSinks& sinks) { ShowStationEnding(sinks.screen); }

// Without the rack there is no timed redraw, hence -1. The steady clock does not jump when the
// system's time is set.
int DisplayDueMs(CommandSinks& sinks) {
  return sinks.rack ? DrawRackIfDue(sinks.screen, std::chrono::steady_clock::now()) : -1;
}

void FinishSinks(CommandSinks& sinks) {
  if (!sinks.publishing) return;
  // Cleared first, so a second call does nothing. The publisher works from the spool, so it is
  // stopped before the spool is closed.
  sinks.publishing = false;
  const PublisherEnd end = StopPublisher(sinks.publisher, kDrainMs);
  CloseSpool(sinks.spool);
  for (const std::string& warning : end.warnings) Diagnose("warning: " + warning);
}

}  // namespace qbxflash
