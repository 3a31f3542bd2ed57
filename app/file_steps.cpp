#include "app/file_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/standard_output.h"
#include "base/diagnostics.h"
#include "base/sha256.h"
#include "console/key_traps.h"
#include "formats/block_layout.h"
#include "formats/image_writer.h"
#include "formats/run_check.h"
#include "image/file_check.h"
#include "image/file_input.h"
#include "image/file_source.h"
#include "image/firmware_file.h"
#include "link/station_link.h"
#include "platform/regular_file.h"
#include "platform/replaced_file.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

constexpr size_t kReportedInRun = 5;
constexpr int kFileError = 2;

// Ctrl-C, SIGTERM or a hang-up while a step reads: it ends without a word
// (nothing is written yet), by the signal's exit status.
struct StepStopped {};

void StopAtEndingSignal() {
  if (EndingSignalArrived()) throw StepStopped{};
}

// The steps take the ending signals themselves, so that a temporary file is
// never left behind and the exit status says which signal it was.
bool TakeEndingSignals() {
  const std::string failure = InstallSignalHandlers();
  if (failure.empty()) return true;
  Diagnose("cannot set up signal handling: " + failure);
  return false;
}

// The file's source, looked at for an ending signal whenever it loads more;
// its window is the file's own, so the reading is as fast as without it.
struct StoppableSource {
  CharSource inner;
};

int ReadStoppable(void* context, char* out, int count) {
  StopAtEndingSignal();
  const CharSource& inner = static_cast<StoppableSource*>(context)->inner;
  return inner.read(inner.context, out, count);
}

int PeekStoppable(void* context) {
  StopAtEndingSignal();
  const CharSource& inner = static_cast<StoppableSource*>(context)->inner;
  return inner.peek(inner.context);
}

CharSource SourceOf(StoppableSource& source) {
  return {&source, ReadStoppable, PeekStoppable, source.inner.window};
}

// The file to check or prepare, with what fstat says of it; -1 (complained
// about) when it cannot be opened or is not a regular file.
int OpenInputFile(const std::string& path, struct stat* info) {
  const OpenedFile opened = OpenRegularFile(path);
  if (opened.fd < 0) {
    Diagnose(path + ": " + (opened.notRegular ? "not a regular file" : opened.why));
    return -1;
  }
  if (fstat(opened.fd, info) != 0) {
    Diagnose(path + ": " + std::strerror(errno));
    close(opened.fd);
    return -1;
  }
  return opened.fd;
}

void PrintLines(std::FILE* stream, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stream, "%s\n", line.c_str());
}

// The file being written, and the hash of what has gone into it.
struct WrittenFile {
  ReplacedFile file;
  Sha256 hash = MakeSha256();
};

bool WriteAndHash(void* context, std::string_view text) {
  if (EndingSignalArrived()) {
    errno = EINTR;
    return false;
  }
  WrittenFile& written = *static_cast<WrittenFile*>(context);
  UpdateSha256(written.hash, text.data(), text.size());
  return WriteReplacing(written.file, text);
}

bool SameFile(const struct stat& in, const std::string& out) {
  struct stat info;
  return stat(out.c_str(), &info) == 0 && info.st_dev == in.st_dev && info.st_ino == in.st_ino;
}

// Why out is not written, errno or the ending signal that stopped it.
std::string NotWritten(const std::string& out) {
  return out + ": " + (EndingSignalArrived() ? "not written: stopped by a signal" : std::strerror(errno));
}

// The temporary file takes out's place whole, so it takes its mode and owner
// too; an owner the system does not let the caller give is told, not fatal.
bool KeepAttributes(WrittenFile& written, const std::string& out) {
  int ownerError = 0;
  if (!KeepModeAndOwner(written.file, &ownerError)) {
    Diagnose(out + ": its mode cannot be kept: " + std::strerror(errno));
    AbandonReplacing(written.file);
    return false;
  }
  if (ownerError != 0) Diagnose(out + ": its owner cannot be kept: " + std::strerror(ownerError));
  return true;
}

// The temporary file beside out, without out's attributes yet.
bool StartImageTemporary(WrittenFile& written, const std::string& out) {
  const ReplaceTarget target = ReplaceTargetOf(out);
  if (target.path.empty()) {
    Diagnose(out + ": " + target.why + "; OUT must be a regular file");
    return false;
  }
  // What fails here is the folder, not OUT: say so, or a read-only folder
  // would read as a read-only OUT.
  if (!StartReplacing(written.file, target.path, "prepare")) {
    Diagnose(out + ": " + std::strerror(errno) + " (no file can be made in its folder " +
             ReplacementFolder(target.path) + ")");
    return false;
  }
  written.file.abandonAtEndingSignal = true;
  return true;
}

bool StartImageFile(WrittenFile& written, const std::string& out) {
  return StartImageTemporary(written, out) && KeepAttributes(written, out);
}

// What writes OUT's text into a sink: a layout, or data held as pieces.
struct ImageText {
  const void* context = nullptr;
  bool (*write)(const void* context, TextSink sink) = nullptr;
};

struct LayoutRange {
  const BlockLayout& layout;
  uint64_t from = 0;
  uint64_t to = 0;
  const FirmwareFormat& format;
};

bool WriteLayoutText(const void* context, TextSink sink) {
  const LayoutRange& range = *static_cast<const LayoutRange*>(context);
  return range.format.write(range.layout, range.from, range.to, sink);
}

bool WriteBlockText(void* context, const BlockBuffer& block) {
  return WriteBlock(*static_cast<ImageWriter*>(context), block);
}

struct SparseText {
  SparseImage& data;
  uint64_t topAddress = 0;
};

bool WriteSparseText(const void* context, TextSink sink) {
  const SparseText& text = *static_cast<const SparseText*>(context);
  ImageWriter writer = StartImage(text.topAddress, sink);
  ImageSummary walked;
  return WalkBlocks(text.data, {&writer, WriteBlockText}, {}, 0, &walked) &&
         FinishImage(writer, text.data.entryAddress);
}

// Writes the text to out through a temporary file and a rename, so out is
// never left half written.
bool WriteTextFile(ImageText text, const std::string& out, std::string* sha256) {
  WrittenFile written;
  if (!StartImageFile(written, out)) return false;
  if (!text.write(text.context, {&written, WriteAndHash})) {
    AbandonReplacing(written.file);
    Diagnose(NotWritten(out));
    return false;
  }
  switch (FinishReplacing(written.file)) {
    case ReplaceEnd::Done: break;
    case ReplaceEnd::NotReplaced: Diagnose(NotWritten(out)); return false;
    case ReplaceEnd::NotSynced:
      Diagnose(out + ": written but may not be on disk yet: " + std::strerror(errno));
      return false;
  }
  if (sha256) *sha256 = Sha256Text(FinishSha256(written.hash));
  return true;
}

std::string Bytes(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Refused (told on standard error) when the data would not make the OUT
// asked for: none, two values for one byte, or more text than allowed.
bool AcceptData(const std::string& in, const std::string& out, const PrepareOptions& options,
                const ImageSummary& summary, const CheckReport& report, uint64_t outSize) {
  const std::string refused = out + " is not written: ";
  if (summary.bytes == 0) {
    Diagnose(refused + in + " holds no data records");
    return false;
  }
  if (summary.otherAgain != 0 && !options.allowOverlap) {
    PrintLines(stderr, FindingLines(report));
    Diagnose(refused + in + " gives " + Bytes(summary.otherAgain) +
             " a second value; --allow-overlap keeps the later record's");
    return false;
  }
  const uint64_t most = options.maxSize != 0 ? options.maxSize : kDefaultMaxPrepared;
  if (outSize > most) {
    Diagnose(refused + "its " + std::to_string(summary.blocks) + " blocks would take " +
             std::to_string(outSize) + " bytes, more than the " + std::to_string(most) +
             " that --max-size allows");
    return false;
  }
  return true;
}

// The input file, closed however the step ends (a signal ends it by an
// exception).
struct InputFile {
  int fd = -1;
  struct stat info {};
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    if (fd >= 0) close(fd);  // read only: nothing a failed close could lose
  }
};

int CheckFile(const std::string& file, bool tellWrite, const FormatRequest& format) {
  InputFile input;
  input.fd = OpenInputFile(file, &input.info);
  if (input.fd < 0) return kFileError;
  CheckReport report;
  std::string error;
  bool refused = false;
  if (!CheckFirmwareFile(file, input.fd, &report, &error, StopAtEndingSignal, format, &refused)) {
    Diagnose(refused ? error : file + ": " + error);
    return kFileError;
  }
  PrintLines(stdout, SummaryLines(report));
  if (tellWrite && report.format == nullptr) PrintLines(stdout, {WriteLine(report)});
  PrintLines(stdout, FindingLines(report));
  if (!StandardOutputWritten()) return kFileError;
  return ProblemCount(report) == 0 && report.dataBytes != 0 ? 0 : 1;
}

int PrepareFile(const std::string& in, const std::string& out, const PrepareOptions& options) {
  InputFile input;
  input.fd = OpenInputFile(in, &input.info);
  if (input.fd < 0) return kFileError;
  if (SameFile(input.info, out)) {
    Diagnose(in + " and " + out + " are the same file; OUT must be another");
    return kFileError;
  }
  CheckReport report;
  report.name = in;
  FileAt at;
  at.fd = input.fd;
  at.size = static_cast<uint64_t>(input.info.st_size);
  at.pace = StopAtEndingSignal;
  uint8_t head[kFormatHeadBytes];
  const size_t count = ReadHead(at, head, sizeof head);
  std::string why;
  const FirmwareFormat* format = at.error ? &kSRecordFormat
                                          : ChooseFormat(options.format, head, count, in, &why);
  if (format == nullptr) {
    Diagnose(why);
    return kFileError;
  }
  report.format = format;  // for the findings' words
  FileSource file = MakeFileSource(input.fd);
  StoppableSource source{SourceOf(file)};
  FormatReading reading;
  reading.input = InputOf(at, SourceOf(source));
  reading.options = options.format.options;
  reading.findings = FindingsInto(report);
  reading.refusesUnsound = false;
  SparseImage data = GatherFormatData(*format, reading);
  const int failure = at.error ? at.error : file.error;
  if (failure != 0) {
    Diagnose(in + ": " + std::strerror(failure));
    return kFileError;
  }
  if (report.findingCount != 0) {
    PrintLines(stderr, FindingLines(report));
    Diagnose(out + " is not written: " + in + " is not sound");
    return 1;
  }
  const ImageSummary summary = SumUpData(data, report);
  SparseText text{data, std::max<uint64_t>(summary.topAddress, data.entryAddress)};
  const uint64_t outSize = ImageTextSize(summary.blocks, text.topAddress);
  if (!AcceptData(in, out, options, summary, report, outSize)) return 1;
  if (!WriteTextFile({&text, WriteSparseText}, out, nullptr)) {
    return EndingSignalArrived() ? AbandonedExitStatus() : kFileError;
  }
  if (summary.otherAgain != 0) {
    Diagnose(in + ": " + Bytes(summary.otherAgain) +
             " given a second value; the later record's values are written");
  }
  return 0;
}

}  // namespace

bool CanWriteImageFile(const std::string& out) {
  if (out.empty()) {
    Diagnose("OUT is an empty name; it must name a file");
    return false;
  }
  WrittenFile probe;
  if (!StartImageTemporary(probe, out)) return false;
  AbandonReplacing(probe.file);
  return true;
}

bool WriteImageFile(const BlockLayout& layout, uint64_t from, uint64_t to, const std::string& out,
                    std::string* sha256, const FirmwareFormat& format) {
  const LayoutRange range{layout, from, to, format};
  return WriteTextFile({&range, WriteLayoutText}, out, sha256);
}

int RunCheckStep(const std::string& file, bool tellWrite, const FormatRequest& format) {
  if (!TakeEndingSignals()) return kFileError;
  try {
    return CheckFile(file, tellWrite, format);
  } catch (const StepStopped&) {
    return AbandonedExitStatus();
  }
}

int RunPrepareStep(const std::string& in, const std::string& out, const PrepareOptions& options) {
  if (!TakeEndingSignals()) return kFileError;
  try {
    return PrepareFile(in, out, options);
  } catch (const StepStopped&) {
    return AbandonedExitStatus();
  }
}

void ReportFirmwareCheck(const std::string& file, int fd) {
  CheckReport report;
  std::string error;
  // F1 and the ending signals are acted on while a large file is checked.
  if (!CheckSRecordFile(file, fd, &report, &error, ServiceTraps)) {
    Diagnose(file + ": not checked: " + error);
    return;
  }
  const bool noData = report.dataBytes == 0;
  if (ProblemCount(report) == 0 && !noData) return;
  PrintLines(stderr, FindingLines(report, kReportedInRun));
  if (noData) {
    Diagnose(file + " holds no data records: the run programs nothing");
    std::fflush(stderr);
    return;
  }
  Diagnose("the run would not program " + file + " as it stands; 'qbxflash --check " + file +
           "' tells more, 'qbxflash --prepare " + file + " OUT' writes a file it programs exactly");
  std::fflush(stderr);
}

}  // namespace qbxflash
