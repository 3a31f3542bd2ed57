#include "app/file_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/standard_output.h"
#include "base/diagnostics.h"
#include "base/sha256.h"
#include "console/key_traps.h"
#include "image/file_check.h"
#include "image/file_source.h"
#include "image/firmware_file.h"
#include "link/station_link.h"
#include "platform/regular_file.h"
#include "platform/replaced_file.h"
#include "platform/signals.h"
#include "srecord/block_layout.h"
#include "srecord/image_writer.h"
#include "srecord/run_check.h"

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

bool StartImageFile(WrittenFile& written, const std::string& out) {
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
  return KeepAttributes(written, out);
}

}  // namespace

// Writes the blocks to out through a temporary file and a rename, so out is
// never left half written.
bool WriteImageFile(const BlockLayout& layout, const std::string& out, std::string* sha256) {
  WrittenFile written;
  if (!StartImageFile(written, out)) return false;
  if (!WriteImage(layout, {&written, WriteAndHash})) {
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

namespace {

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

int CheckFile(const std::string& file) {
  InputFile input;
  input.fd = OpenInputFile(file, &input.info);
  if (input.fd < 0) return kFileError;
  CheckReport report;
  std::string error;
  if (!CheckSRecordFile(file, input.fd, &report, &error, StopAtEndingSignal)) {
    Diagnose(file + ": " + error);
    return kFileError;
  }
  PrintLines(stdout, SummaryLines(report));
  PrintLines(stdout, FindingLines(report));
  if (!StandardOutputWritten()) return kFileError;
  return report.findingCount == 0 ? 0 : 1;
}

int PrepareFile(const std::string& in, const std::string& out) {
  InputFile input;
  input.fd = OpenInputFile(in, &input.info);
  if (input.fd < 0) return kFileError;
  if (SameFile(input.info, out)) {
    Diagnose(in + " and " + out + " are the same file; OUT must be another");
    return kFileError;
  }
  CheckReport report;
  report.name = in;
  FileSource file = MakeFileSource(input.fd);
  StoppableSource source{SourceOf(file)};
  const BlockLayout layout = LayOutBlocks(SourceOf(source), FindingsInto(report),
                                          static_cast<uint64_t>(input.info.st_size));
  if (file.error != 0) {
    Diagnose(in + ": " + std::strerror(file.error));
    return kFileError;
  }
  if (report.findingCount != 0) {
    PrintLines(stderr, FindingLines(report));
    Diagnose(out + " is not written: " + in + " is not sound");
    return 1;
  }
  if (WriteImageFile(layout, out)) return 0;
  return EndingSignalArrived() ? AbandonedExitStatus() : kFileError;
}

}  // namespace

int RunCheckStep(const std::string& file) {
  if (!TakeEndingSignals()) return kFileError;
  try {
    return CheckFile(file);
  } catch (const StepStopped&) {
    return AbandonedExitStatus();
  }
}

int RunPrepareStep(const std::string& in, const std::string& out) {
  if (!TakeEndingSignals()) return kFileError;
  try {
    return PrepareFile(in, out);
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
  if (report.findingCount == 0) return;
  PrintLines(stderr, FindingLines(report, kReportedInRun));
  Diagnose("the run would not program " + file + " as it stands; 'qbxflash --check " + file +
           "' tells more, 'qbxflash --prepare " + file + " OUT' writes a file it programs exactly");
  std::fflush(stderr);
}

}  // namespace qbxflash
