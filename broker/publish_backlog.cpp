/*
 * Drains the spool in the foreground. Segments are claimed oldest first and gathered into batches,
 * a batch being a run of neighbours with the same broker address, and each batch goes through one
 * SendSegments call, which also releases it. All claiming is done before the first send, so later
 * batches stay held while earlier ones go out. The result comes from a fresh listing of the folder
 * and from whether a broker was reached.
 */
#include "broker/publish_backlog.h"

#include <unistd.h>

#include "broker/publisher.h"
#include "broker/spool_folder.h"
#include "broker/spool_segment.h"

namespace qbxflash {
namespace {

// The limit is given to each batch anew, so three batches can take about six minutes.
constexpr int kLimitMs = 120000;  // for all of one broker's events

std::string EventsText(uint64_t count) { return std::to_string(count) + (count == 1 ? " event" : " events"); }

// The settings of a segment's own broker, from what it recorded.
bool RecordedSettings(const SpoolHeader& header, const std::string& station, const std::string& passwordFile,
                      MqttSettings* settings, std::string* why) {
  if (!ParseMqttUrl(header.url, &settings->url, why)) return false;
  settings->caFile = header.caFile;
  settings->certFile = header.certFile;
  settings->keyFile = header.keyFile;
  settings->station = station;
  return ReadMqttPassword(passwordFile, &settings->password, &settings->hasPassword, why);
}

struct Batch {
  MqttSettings settings;
  std::vector<SpoolSegment> segments;
};

// The claimable segments, oldest first, in runs going to one broker.
std::vector<Batch> Batches(int dirFd, const MqttSettings* override, const std::string& station,
                           const std::string& passwordFile, int* status, std::vector<std::string>* lines) {
  std::vector<Batch> batches;
  for (const std::string& name : SegmentNames(dirFd)) {
    SpoolSegment segment;
    if (!ClaimSegment(dirFd, name, &segment)) {
      *status = 1;
      continue;
    }
    // Nothing waits past the acknowledged offset, so the segment is removed while it is still
    // held.
    if (CountRecords(segment.fd, segment.acked) == 0) {
      RemoveSegment(dirFd, name);
      ReleaseSegment(segment);
      continue;
    }
    MqttSettings settings;
    std::string why;
    // With override every segment gets the same address, and so all land in one batch.
    if (override != nullptr) {
      settings = *override;
    } else if (!RecordedSettings(segment.header, station, passwordFile, &settings, &why)) {
      lines->push_back(name + ": ");
      lines->back() += why;
      ReleaseSegment(segment);
      *status = 1;
      continue;
    }
    // Only the last batch is compared, which keeps the order: segments for brokers A, A, B, A make
    // three batches, not two.
    if (batches.empty() || MqttUrlText(batches.back().settings.url) != MqttUrlText(settings.url)) {
      batches.push_back(Batch{settings, {}});
    }
    batches.back().segments.push_back(segment);
  }
  return batches;
}

}  // namespace

int PublishBacklog(const MqttSettings* override, const std::string& spoolDir, const std::string& station,
                   const std::string& passwordFile, std::vector<std::string>* lines) {
  std::string why;
  int dirFd = OpenSpoolFolder(spoolDir, false, &why);
  // An empty why means there was no spool to open, which counts as success; a text in it is a real
  // failure.
  if (dirFd < 0) {
    lines->push_back(why.empty() ? "The spool " + spoolDir + " is empty." : why);
    return why.empty() ? 0 : 1;
  }
  int status = 0;  // 1 once a segment is held by a running command or cannot be read
  bool unreachable = false;
  uint64_t published = 0;
  uint64_t left = 0;
  for (Batch& batch : Batches(dirFd, override, station, passwordFile, &status, lines)) {
    std::string url = MqttUrlText(batch.settings.url);
    BacklogEnd end = SendSegments(batch.settings, dirFd, batch.segments, kLimitMs);
    published += end.published;
    left += end.left;
    for (const std::string& trouble : end.troubles) {
      lines->push_back(url + ": ");
      lines->back() += trouble;
    }
    if (end.left > 0 && !end.reached) unreachable = true;
  }
  // Listed again, since segments that could not be claimed are not in the counts.
  bool empty = SegmentNames(dirFd).empty();
  close(dirFd);
  std::string summary = "Published " + EventsText(published);
  if (empty) {
    lines->push_back(summary + "; the spool is empty.");
    return 0;
  }
  if (left > 0) summary += "; " + EventsText(left) + " could not be sent";
  if (status == 1) summary += "; a running command holds events of its own";
  lines->push_back(summary + "; the spool " + spoolDir + " still holds events.");
  return unreachable ? 4 : 1;
}

}  // namespace qbxflash
