#include "terminal/download_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/visible_text.h"
#include "console/console_output.h"
#include "console/key_traps.h"
#include "console/prompts.h"
#include "platform/regular_file.h"

namespace qbxflash {

namespace {

// No hex line of 20 values comes near this; a longer line is refused
// without being held, so a file without line ends costs no more memory.
constexpr size_t kMaxDownloadLine = 4096;
constexpr size_t kReadBufferSize = 64 * 1024;
// How much of a refused long line its report shows.
constexpr size_t kShownHead = 40;

// Loads the next stretch of the file once the buffer is used up; false at
// the end or on a read error.
bool Refill(DownloadFile& download) {
  if (download.position < download.filled) return true;
  for (;;) {
    const ssize_t got = read(download.fd, download.buffer.data(), download.buffer.size());
    if (got > 0) {
      download.position = 0;
      download.filled = static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) {
      ServiceTraps();  // an ending signal ends the download here
      continue;
    }
    if (got < 0) download.error = errno;
    return false;
  }
}

enum class LineRead { Line, TooLong, End };

// The next line without its line break (CR LF counted as one) in
// download.line. A line longer than kMaxDownloadLine is read to its end but
// only its head is kept; length is its full length.
LineRead ReadDownloadLine(DownloadFile& download, size_t* length) {
  download.line.clear();
  size_t total = 0;
  bool any = false;
  while (Refill(download)) {
    any = true;
    const char* start = download.buffer.data() + download.position;
    const size_t available = download.filled - download.position;
    const void* found = std::memchr(start, '\n', available);
    const size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - start) : available;
    if (download.line.size() < kMaxDownloadLine) {
      download.line.append(start, std::min(take, kMaxDownloadLine + 1 - download.line.size()));
    }
    total += take;
    download.position += take + (found ? 1 : 0);
    if (found) break;
  }
  if (!any) return LineRead::End;
  if (total == download.line.size() && total > 0 && download.line.back() == '\r') {
    download.line.pop_back();
    --total;
  }
  *length = total;
  return total > kMaxDownloadLine ? LineRead::TooLong : LineRead::Line;
}

// The reports quote the file's own bytes.
ParsedHexLine ShownFromFile(ParsedHexLine parsed) {
  for (std::string& report : parsed.reports) report = VisibleText(report);
  return parsed;
}

// Refused as a malformed line is, but showing only the head of the text.
void ReportTooLongLine(const DownloadFile& download, size_t length) {
  std::string head = PrepareHexLine(std::string_view(download.line).substr(0, kShownHead));
  head.pop_back();
  PrintLine();
  PrintLine("Error on input string. Ignored.");
  PrintLine("Input string = " + VisibleText(head) + "... (" + std::to_string(length) + " characters)");
}

void SendEveryLine(const UnitLink& link, DownloadFile& download, ValueList& list, const std::string& name) {
  for (;;) {
    size_t length = 0;
    const LineRead read = ReadDownloadLine(download, &length);
    if (read == LineRead::End) break;
    if (read == LineRead::TooLong) {
      ReportTooLongLine(download, length);
    } else {
      KeepParsedValues(list, ShownFromFile(ParseHexLine(download.line, LineOrigin::File)));
      SendValueList(link, list, false);
    }
    ServiceTraps();
  }
  if (download.error != 0) {
    PrintLine();
    PrintLine("Error reading download file " + name + ": " + std::strerror(download.error));
  }
}

}  // namespace

void DownloadHexFile(const UnitLink& link, Downloads& downloads, ValueList& list) {
  EndLine();
  std::string name = InlinePrompt("File to download: ");
  if (name.empty()) name = downloads.lastName;
  if (name.empty()) {
    EndLine();
    PrintLine("No file downloaded yet.");
    return;
  }
  const OpenedFile file = OpenRegularFile(name);
  if (file.fd < 0) {
    EndLine();
    PrintLine("Cannot open download file " + name + ": " + file.why);
    return;
  }
  DownloadFile& download = downloads.file;
  download.fd = file.fd;
  download.buffer.resize(kReadBufferSize);
  download.line.reserve(kMaxDownloadLine + 1);
  downloads.lastName = name;
  SendEveryLine(link, download, list, name);
  CloseDownloadFile(downloads);
  PrintLine(":");
}

void CloseDownloadFile(Downloads& downloads) {
  if (downloads.file.fd >= 0) close(downloads.file.fd);  // read only: a failed close loses nothing
  downloads.file = DownloadFile{};
}

}  // namespace qbxflash
