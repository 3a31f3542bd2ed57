#pragma once
// The spool's lines: a segment's first line says where its events were
// going, each line after it is one event. A line is whole only with its
// '\n': one cut short by a crash is never read as an event.
#include <string>
#include <string_view>

namespace qbxflash {

// An event to publish. topic is relative to the broker's prefix
// (STATION/PORT/EVENT): the prefix is added when it is published, so the
// backlog can go to a broker of another prefix.
struct SpoolMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
};

// Where a segment's events were going, for `qbxflash publish`: the
// address (no password: the spool never holds one) and the TLS files.
struct SpoolHeader {
  std::string url;
  std::string caFile, certFile, keyFile;
};

std::string SpoolHeaderLine(const SpoolHeader& header);
bool ParseSpoolHeaderLine(std::string_view line, SpoolHeader* header);  // line without its '\n'

std::string SpoolRecordLine(const SpoolMessage& message);
bool ParseSpoolRecordLine(std::string_view line, SpoolMessage* message);  // line without its '\n'

}  // namespace qbxflash
