#include "image/firmware_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/sha256.h"
#include "image/file_source.h"
#include "platform/regular_file.h"
#include "srecord/intel_hex.h"
#include "srecord/run_check.h"

namespace qbxflash {

namespace {

// The file's characters on their way to a reader, hashed as they pass.
// It keeps no window, so every character a reader takes passes the hash.
struct HashingSource {
  CharSource inner;
  Sha256 hash = MakeSha256();
  uint64_t bytes = 0;
};

int ReadHashing(void* context, char* out, int count) {
  HashingSource& source = *static_cast<HashingSource*>(context);
  const int got = source.inner.read(source.inner.context, out, count);
  if (got > 0) {
    UpdateSha256(source.hash, out, static_cast<size_t>(got));
    source.bytes += static_cast<uint64_t>(got);
  }
  return got;
}

int PeekHashing(void* context) {
  HashingSource& source = *static_cast<HashingSource*>(context);
  return source.inner.peek(source.inner.context);
}

CharSource SourceOf(HashingSource& source) { return {&source, ReadHashing, PeekHashing}; }

// A reader stops at a Ctrl-Z; the hash is of the whole file all the same.
void HashTheRest(HashingSource& source) {
  char rest[4096];
  while (ReadHashing(&source, rest, static_cast<int>(sizeof rest)) > 0) {
  }
}

uint64_t FileSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void LayOut(FileSource& file, FindingSink findings, FirmwareImage& image) {
  HashingSource source{SourceOf(file)};
  const bool intelHex = source.inner.peek(source.inner.context) == ':';
  const uint64_t size = FileSize(file.fd);
  image.format = intelHex ? "Intel HEX" : "S-record";
  image.layout = intelHex ? LayOutIntelHexBlocks(SourceOf(source), findings, size)
                          : LayOutBlocks(SourceOf(source), findings, size);
  HashTheRest(source);
  image.sha256 = Sha256Text(FinishSha256(source.hash));
  image.fileBytes = source.bytes;
}

}  // namespace

bool LoadFirmwareImage(const std::string& path, FirmwareImage* image, std::vector<std::string>* findingLines,
                       std::string* error) {
  const OpenedFile opened = OpenRegularFile(path);
  if (opened.fd < 0) {
    *error = opened.why;
    return false;
  }
  FileSource file = MakeFileSource(opened.fd);
  CheckReport report;
  report.name = path;
  const FindingSink findings = FindingsInto(report);
  FirmwareImage loaded;
  LayOut(file, findings, loaded);
  close(opened.fd);  // read only: nothing a failed close could lose
  if (file.error != 0) {
    *error = std::strerror(file.error);
    return false;
  }
  if (loaded.layout.blocks.empty()) {
    findings.report(findings.context, Finding{FindingKind::NoData, 0, "the file holds no data to program"});
  }
  // In line order, as --check prints them: the file's own finding first.
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  loaded.sound = report.findingCount == 0;
  *findingLines = FindingLines(report);
  *image = std::move(loaded);
  return true;
}

}  // namespace qbxflash
