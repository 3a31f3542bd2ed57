#include "image/file_check.h"

#include <cerrno>
#include <cstring>

#include "formats/data_check.h"
#include "formats/data_records.h"
#include "image/file_input.h"
#include "image/file_source.h"

namespace qbxflash {

namespace {

// A source that gives the pace a turn after every kPaceEvery characters.
constexpr int kPaceEvery = 512;

struct PacedSource {
  CharSource inner;
  CheckPace pace = nullptr;
  int sincePace = 0;
};

int ReadPaced(void* context, char* out, int count) {
  PacedSource& source = *static_cast<PacedSource*>(context);
  const int got = source.inner.read(source.inner.context, out, count);
  source.sincePace += got;
  if (source.sincePace >= kPaceEvery) {
    // Set to zero, not reduced by 512: a single read of 1300 characters gives one turn, not two.
    source.sincePace = 0;
    source.pace();
  }
  return got;
}

int PeekPaced(void* context) {
  PacedSource& source = *static_cast<PacedSource*>(context);
  return source.inner.peek(source.inner.context);
}

// No window: every read passes the pace.
CharSource SourceOf(PacedSource& source) { return {&source, ReadPaced, PeekPaced}; }

}  // namespace

bool CheckSRecordFile(const std::string& name, int fd, CheckReport* report, std::string* error,
                      CheckPace pace) {
  FileSource runFile = MakeFileSource(fd);
  FileSource strictFile = MakeFileSource(fd);
  FileSource againFile = MakeFileSource(fd);
  PacedSource runPaced{SourceOf(runFile), pace};
  PacedSource strictPaced{SourceOf(strictFile), pace};
  PacedSource againPaced{SourceOf(againFile), pace};
  *report = pace ? CheckSRecords(name, SourceOf(runPaced), SourceOf(strictPaced), SourceOf(againPaced))
                 : CheckSRecords(name, runPaced.inner, strictPaced.inner, againPaced.inner);
  const int failure = runFile.error ? runFile.error : strictFile.error ? strictFile.error : againFile.error;
  if (failure != 0) {
    *error = std::strerror(failure);
    return false;
  }
  return true;
}

bool CheckFirmwareFile(const std::string& name, int fd, CheckReport* report, std::string* error,
                       CheckPace pace, const FormatRequest& request, bool* refused) {
  FileAt at;
  if (!OpenFileAt(fd, &at)) {
    *error = std::strerror(errno);
    return false;
  }
  at.pace = pace;
  uint8_t head[kFormatHeadBytes];
  const size_t count = ReadHead(at, head, sizeof head);
  if (at.error != 0) {
    *error = std::strerror(at.error);
    return false;
  }
  const FirmwareFormat* format = ChooseFormat(request, head, count, name, error);
  if (format == nullptr) {
    if (refused) *refused = true;
    return false;
  }
  if (format == &kSRecordFormat) return CheckSRecordFile(name, fd, report, error, pace);
  FileSource textFile = MakeFileSource(fd);
  FileSource againFile = MakeFileSource(fd);
  PacedSource textPaced{SourceOf(textFile), pace};
  PacedSource againPaced{SourceOf(againFile), pace};
  FormatReading first;
  first.input = InputOf(at, pace ? SourceOf(textPaced) : textPaced.inner);
  first.options = request.options;
  FormatReading again = first;
  again.input.text = pace ? SourceOf(againPaced) : againPaced.inner;
  *report = CheckFormatData(name, *format, first, again);
  const int failure = at.error ? at.error : textFile.error ? textFile.error : againFile.error;
  if (failure != 0) {
    *error = std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace qbxflash
