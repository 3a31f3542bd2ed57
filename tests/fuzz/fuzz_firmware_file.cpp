// The firmware file as the run reads it: any content in a real file, read
// through the file source's own buffer, here of any size from 1 to 256 so
// that records, pairs and line ends fall across its loads. The run's grid
// reading and block assembly give the same blocks and events as over the
// text in memory, and the check of the file by its descriptor the same
// report.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/block_assembly.h"
#include "formats/char_source.h"
#include "formats/grid_reader.h"
#include "formats/run_check.h"
#include "formats/run_events.h"
#include "image/file_check.h"
#include "image/file_source.h"

namespace qbxflash {

namespace {

void NoteEvent(void* context, const RunEvent& event) {
  std::string& seen = *static_cast<std::string*>(context);
  for (const std::string& line : RunEventLines(event)) seen += line + "\n";
}

bool NoteProgram(void* context, const BlockBuffer& block) {
  std::string& seen = *static_cast<std::string*>(context);
  seen += "P" + std::to_string(block.startAddress) + ":";
  seen.append(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
  return true;
}

bool NoteVerify(void* context, const BlockBuffer& block) {
  *static_cast<std::string*>(context) += "V" + std::to_string(block.startAddress) + "\n";
  return true;
}

// What the run does with the text: its blocks, its console lines, its end.
std::string RunOver(CharSource source) {
  std::string seen;
  GridReader reader{source, RunEventSink{&seen, NoteEvent}};
  const AssemblyEnd end = AssembleBlocks(reader, {&seen, NoteProgram, NoteVerify});
  return seen + "end " + std::to_string(static_cast<int>(end));
}

std::string ReportText(const CheckReport& report) {
  std::string text;
  for (const std::string& line : SummaryLines(report)) text += line + "\n";
  for (const std::string& line : FindingLines(report)) text += line + "\n";
  return text;
}

// One file in memory for every input, holding just this one's content.
int FileHolding(std::string_view text) {
  static const int fd = memfd_create("fuzz_firmware_file", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) return -1;
  for (off_t at = 0; !text.empty();) {
    const ssize_t wrote = pwrite(fd, text.data(), text.size(), at);
    if (wrote <= 0) return -1;
    text.remove_prefix(static_cast<size_t>(wrote));
    at += wrote;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t bufferSize = size_t{data[0]} + 1;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int fd = FileHolding(content);
  if (fd < 0) __builtin_trap();

  FileSource file = MakeFileSource(fd);
  file.buffer.resize(bufferSize);
  TextSource text{content};
  if (RunOver(SourceOf(file)) != RunOver(SourceOf(text)) || file.error != 0) __builtin_trap();

  CheckReport fromFile;
  std::string error;
  if (!CheckSRecordFile("FUZZ.S19", fd, &fromFile, &error)) __builtin_trap();
  TextSource run{content}, strict{content}, again{content};
  if (ReportText(fromFile) !=
      ReportText(CheckSRecords("FUZZ.S19", SourceOf(run), SourceOf(strict), SourceOf(again))))
    __builtin_trap();
  return 0;
}

}  // namespace qbxflash
