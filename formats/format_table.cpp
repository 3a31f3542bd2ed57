#include "formats/format_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qbxflash {

namespace {

// The ELF row goes before the raw binary: a format with a mark of its own
// is tried before the one that has none.
const std::vector<const FirmwareFormat*> kFormats = {
    &kSRecordFormat,
    &kIntelHexFormat,
    &kElfFormat,
    &kRawBinaryFormat,
};

// "A, B or C" of the words or names the rows give.
template <typename Part>
std::string Listed(bool (*keep)(const FirmwareFormat&), Part part) {
  std::vector<std::string> parts;
  for (const FirmwareFormat* format : kFormats) {
    if (keep(*format)) parts.emplace_back(part(*format));
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == parts.size() ? " or " : ", ") + parts[i];
  }
  return text;
}

bool Any(const FirmwareFormat&) { return true; }
bool Written(const FirmwareFormat& format) { return format.write != nullptr; }
bool Marked(const FirmwareFormat& format) { return !format.wantsBase; }

const FirmwareFormat* Claiming(FormatClaim wanted, const uint8_t* head, size_t count) {
  for (const FirmwareFormat* format : kFormats) {
    if (format->claim(head, count) == wanted) return format;
  }
  return nullptr;
}

const FirmwareFormat* Placed() {
  for (const FirmwareFormat* format : kFormats) {
    if (format->wantsBase) return format;
  }
  return nullptr;
}

bool EndsWith(const std::string& text, const char* ending) {
  const size_t length = std::strlen(ending);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[text.size() - length + i];
    if (std::tolower(static_cast<unsigned char>(c)) != ending[i]) return false;
  }
  return true;
}

int64_t ReadMemoryAt(void* context, uint64_t offset, uint8_t* out, size_t count) {
  const std::string_view text = static_cast<MemoryInput*>(context)->text.text;
  if (offset >= text.size()) return 0;
  const size_t taken = std::min<size_t>(count, text.size() - static_cast<size_t>(offset));
  std::memcpy(out, text.data() + offset, taken);
  return static_cast<int64_t>(taken);
}

}  // namespace

const std::vector<const FirmwareFormat*>& FirmwareFormats() { return kFormats; }

const FirmwareFormat* FormatOfWord(std::string_view word) {
  for (const FirmwareFormat* format : kFormats) {
    if (word == format->word) return format;
  }
  return nullptr;
}

std::string FormatWords() {
  return Listed(Any, [](const FirmwareFormat& format) { return format.word; });
}

std::string WrittenFormatWords() {
  return Listed(Written, [](const FirmwareFormat& format) { return format.word; });
}

const FirmwareFormat* ChooseFormat(const FormatRequest& request, const uint8_t* head, size_t count,
                                   const std::string& name, std::string* why) {
  if (request.forced) return request.forced;
  const FirmwareFormat* sure = Claiming(FormatClaim::Sure, head, count);
  if (request.options.baseGiven) {
    if (sure == nullptr) return Placed();
    *why = name + " is an " + sure->name + " file; --base places a raw binary only: give --format " +
           Placed()->word + " to read it as one";
    return nullptr;
  }
  if (sure) return sure;
  if (const FirmwareFormat* likely = Claiming(FormatClaim::Likely, head, count)) return likely;
  *why = name + " is not an " + Listed(Marked, [](const FirmwareFormat& format) { return format.name; }) +
         " file; give --base ADDRESS for a raw binary";
  return nullptr;
}

const FirmwareFormat& OutputFormat(const FirmwareFormat* forced, const std::string& out) {
  if (forced) return *forced;
  for (const FirmwareFormat* format : kFormats) {
    for (const char* const* ending = format->endings; ending && *ending; ++ending) {
      if (format->write && EndsWith(out, *ending)) return *format;
    }
  }
  return kSRecordFormat;
}

FirmwareInput InputOf(MemoryInput& memory) {
  FirmwareInput input;
  input.text = SourceOf(memory.text);
  input.context = &memory;
  input.readAt = ReadMemoryAt;
  input.size = memory.text.text.size();
  input.held = memory.text.text;
  return input;
}

}  // namespace qbxflash
