#include "image/firmware_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/sha256.h"
#include "formats/block_set.h"
#include "formats/format_table.h"
#include "formats/run_check.h"
#include "image/file_input.h"
#include "image/file_source.h"
#include "platform/regular_file.h"

namespace qbxflash {

namespace {

// A large file takes seconds to read: the pace gets a turn this often.
constexpr uint64_t kPaceEveryBytes = uint64_t{4} << 20;

// The file's characters on their way to a reader, hashed as they pass.
// It keeps no window, so every character a reader takes passes the hash.
struct HashingSource {
  CharSource inner;
  LoadPace pace = nullptr;
  Sha256 hash = MakeSha256();
  uint64_t bytes = 0;
  uint64_t sincePace = 0;
};

int ReadHashing(void* context, char* out, int count) {
  HashingSource& source = *static_cast<HashingSource*>(context);
  const int got = source.inner.read(source.inner.context, out, count);
  if (got > 0) {
    UpdateSha256(source.hash, out, static_cast<size_t>(got));
    source.bytes += static_cast<uint64_t>(got);
    source.sincePace += static_cast<uint64_t>(got);
  }
  if (source.pace && source.sincePace >= kPaceEveryBytes) {
    source.sincePace = 0;
    source.pace();
  }
  return got;
}

int PeekHashing(void* context) {
  HashingSource& source = *static_cast<HashingSource*>(context);
  return source.inner.peek(source.inner.context);
}

CharSource SourceOf(HashingSource& source) { return {&source, ReadHashing, PeekHashing}; }

// A reader stops at a Ctrl-Z; the hash is of the whole file all the same.
std::string HashTheRest(HashingSource& source) {
  char rest[4096];
  while (ReadHashing(&source, rest, static_cast<int>(sizeof rest)) > 0) {
  }
  return Sha256Text(FinishSha256(source.hash));
}

// Calls visit for each block the bytes from address on reach into.
template <typename Visit>
void EachPiece(uint32_t address, const uint8_t* bytes, int count, Visit visit) {
  while (count > 0) {
    const uint32_t offset = address % kBlockSize;
    const int piece = std::min(count, kBlockSize - static_cast<int>(offset));
    visit(address - offset, offset, bytes, piece);
    address += static_cast<uint32_t>(piece);  // 0 after the top block: the loop ends there
    bytes += piece;
    count -= piece;
  }
}

// The first reading: the findings, the hash, the blocks the data touch (a
// bit each) and the addresses they give (a span a stretch); none of the
// data.
struct Survey {
  BlockSet blocks;
  Coverage given;
  uint32_t entryAddress = 0;
  std::string sha256;
  uint64_t fileBytes = 0;
};

void NoteBlocks(void* context, uint64_t, uint32_t address, const uint8_t* bytes, int count) {
  Survey& survey = *static_cast<Survey*>(context);
  EachPiece(address, bytes, count, [&](uint32_t start, uint32_t offset, const uint8_t*, int length) {
    InsertBlock(survey.blocks, start);
    Cover(survey.given, start + offset, length);
  });
}

// One reading in the file's format: the text formats take the characters
// through the hashing source, the others read at offsets; what they leave
// is hashed after, so the hash is of the whole file either way.
struct Reading {
  const FirmwareFormat& format;
  const FormatOptions& options;
  FileAt& at;
};

std::string ReadFile(const Reading& reading, FileSource& file, LoadPace pace, FindingSink findings,
                     DataSink data, uint32_t* entry, uint64_t* bytes) {
  HashingSource source{SourceOf(file), pace};
  FormatReading read;
  read.input = InputOf(reading.at, SourceOf(source));
  read.options = reading.options;
  read.findings = findings;
  read.data = data;
  *entry = reading.format.read(read);
  std::string sha256 = HashTheRest(source);
  *bytes = source.bytes;
  return sha256;
}

void SurveyFile(const Reading& reading, FileSource& file, FindingSink findings, LoadPace pace,
                Survey& survey) {
  survey.sha256 = ReadFile(reading, file, pace, findings, {&survey, NoteBlocks}, &survey.entryAddress,
                           &survey.fileBytes);
  SettleCoverage(survey.given);
}

// The second reading fills the blocks the first one found, each in its
// place, so exactly those are held and none is moved.
struct Filling {
  const BlockSet& blocks;
  BlockRanks ranks;
  BlockLayout& layout;
  bool strayed = false;  // data in a block the first reading did not find
};

void AddBlankBlock(void* context, uint32_t start) {
  BlockLayout& layout = *static_cast<BlockLayout*>(context);
  layout.blocks.emplace_back();
  layout.blocks.back().startAddress = start;
  layout.blocks.back().bytes.fill(0xFF);
}

void FillBlocks(void* context, uint64_t, uint32_t address, const uint8_t* bytes, int count) {
  Filling& filling = *static_cast<Filling*>(context);
  EachPiece(address, bytes, count, [&](uint32_t start, uint32_t offset, const uint8_t* piece, int length) {
    uint64_t rank = 0;
    if (!RankOf(filling.blocks, filling.ranks, start, &rank)) {
      filling.strayed = true;
      return;
    }
    std::memcpy(filling.layout.blocks[rank].bytes.data() + offset, piece, static_cast<size_t>(length));
  });
}

// False when the file read otherwise the second time.
bool FillFile(const Reading& reading, FileSource& file, LoadPace pace, const Survey& survey,
              BlockLayout& layout) {
  layout.blocks.reserve(static_cast<size_t>(survey.blocks.count));
  EachBlock(survey.blocks, &layout, AddBlankBlock);
  layout.entryAddress = survey.entryAddress;
  Filling filling{survey.blocks, RankBlocks(survey.blocks), layout};
  uint32_t entry = 0;
  uint64_t bytes = 0;
  const std::string sha256 = ReadFile(reading, file, pace, {}, {&filling, FillBlocks}, &entry, &bytes);
  return sha256 == survey.sha256 && !filling.strayed;
}

std::string TooLarge(uint64_t blocks, uint64_t most) {
  return "its " + std::to_string(blocks) + " blocks would take " + std::to_string(blocks * kBlockSize) +
         " bytes, more than the " + std::to_string(most) + " that --max-size allows";
}

int FirstError(const FileSource& file, const FileAt& at) { return file.error != 0 ? file.error : at.error; }

// The file's data laid out, or why not (in error).
bool LayOut(const Reading& reading, FindingSink findings, const LoadLimits& limits, FirmwareImage& image,
            std::string* error) {
  Survey survey;
  FileSource surveyed = MakeFileSource(reading.at.fd);
  SurveyFile(reading, surveyed, findings, limits.pace, survey);
  if (FirstError(surveyed, reading.at) != 0) {
    *error = std::strerror(FirstError(surveyed, reading.at));
    return false;
  }
  if (limits.maxBlockBytes != 0 && survey.blocks.count * kBlockSize > limits.maxBlockBytes) {
    *error = TooLarge(survey.blocks.count, limits.maxBlockBytes);
    return false;
  }
  FileSource filled = MakeFileSource(reading.at.fd);
  const bool same = FillFile(reading, filled, limits.pace, survey, image.layout);
  if (FirstError(filled, reading.at) != 0) {
    *error = std::strerror(FirstError(filled, reading.at));
    return false;
  }
  if (!same) {
    *error = "the file changed while it was read";
    return false;
  }
  image.format = reading.format.name;
  image.sha256 = survey.sha256;
  image.fileBytes = survey.fileBytes;
  image.given = std::move(survey.given.spans);
  return true;
}

// The descriptor, closed however the load ends.
struct ReadOnlyFile {
  int fd = -1;
  explicit ReadOnlyFile(int opened) : fd(opened) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() { close(fd); }  // read only: nothing a failed close could lose
};

// The file's format, or why it has none: a complaint (refused) or the
// system's reason for a read that failed.
const FirmwareFormat* FormatOfFile(const std::string& path, FileAt& at, const FormatRequest& request,
                                   std::string* error, bool* refused) {
  uint8_t head[kFormatHeadBytes];
  const size_t count = ReadHead(at, head, sizeof head);
  if (at.error != 0) {
    *error = std::strerror(at.error);
    return nullptr;
  }
  const FirmwareFormat* format = ChooseFormat(request, head, count, path, error);
  if (format == nullptr && refused) *refused = true;
  return format;
}

}  // namespace

bool LoadFirmwareImage(const std::string& path, FirmwareImage* image, std::vector<std::string>* findingLines,
                       std::string* error, const LoadLimits& limits, bool* refused) {
  const OpenedFile opened = OpenRegularFile(path);
  if (opened.fd < 0) {
    *error = opened.why;
    return false;
  }
  const ReadOnlyFile file(opened.fd);
  FileAt at;
  if (!OpenFileAt(file.fd, &at)) {
    *error = std::strerror(errno);
    return false;
  }
  at.pace = limits.pace;
  const FirmwareFormat* format = FormatOfFile(path, at, limits.format, error, refused);
  if (format == nullptr) return false;
  CheckReport report;
  report.name = path;
  const FindingSink findings = FindingsInto(report);
  FirmwareImage loaded;
  if (!LayOut({*format, limits.format.options, at}, findings, limits, loaded, error)) return false;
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
