#include "terminal/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "console/key_traps.h"
#include "console/prompts.h"
#include "terminal/hex_line.h"

std::string lastDownloadName;

namespace {

FILE* downloadFile = nullptr;
// getline's buffer grows to the longest line read, so any line fits.
char* lineBuffer = nullptr;
size_t lineCapacity = 0;

// errno-style reason when the file cannot be opened for reading lines, 0 when open.
int OpenDownloadFile(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int reason = S_ISDIR(info.st_mode) ? EISDIR : errno;
    close(fd);
    return reason;
  }
  downloadFile = fdopen(fd, "r");
  if (downloadFile == nullptr) {
    int reason = errno;
    close(fd);
    return reason;
  }
  return 0;
}

// The next line without its line break, CR LF counted as one; false at the end.
bool ReadDownloadLine(std::string_view* line) {
  ssize_t length = getline(&lineBuffer, &lineCapacity, downloadFile);
  if (length < 0) return false;
  if (length > 0 && lineBuffer[length - 1] == '\n') --length;
  if (length > 0 && lineBuffer[length - 1] == '\r') --length;
  *line = std::string_view(lineBuffer, static_cast<size_t>(length));
  return true;
}

void SendEveryLine(const UnitLink& link, const std::string& name) {
  std::string_view line;
  while (ReadDownloadLine(&line)) {
    KeepParsedValues(ParseHexLine(line, LineOrigin::File));
    SendValueList(link, false);
    ServiceTraps();
  }
  if (ferror(downloadFile)) {
    PrintLine();
    PrintLine("Error reading download file " + name + ": " + std::strerror(errno));
  }
}

}  // namespace

void DownloadHexFile(const UnitLink& link) {
  EndLine();
  std::string name = InlinePrompt("File to download: ");
  if (name.empty()) name = lastDownloadName;
  if (name.empty()) {
    EndLine();
    PrintLine("No file downloaded yet.");
    return;
  }
  if (int reason = OpenDownloadFile(name); reason != 0) {
    EndLine();
    PrintLine("Cannot open download file " + name + ": " + std::strerror(reason));
    return;
  }
  lastDownloadName = name;
  SendEveryLine(link, name);
  CloseDownloadFile();
  PrintLine(":");
}

void CloseDownloadFile() {
  if (downloadFile != nullptr) fclose(downloadFile);
  downloadFile = nullptr;
  free(lineBuffer);
  lineBuffer = nullptr;
  lineCapacity = 0;
}
