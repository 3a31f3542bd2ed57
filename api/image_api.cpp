// Loading a firmware file for the API: the command words' loader, with
// their limits and their complaints, but nothing written anywhere.
#include <new>
#include <string>
#include <vector>

#include "api/api_state.h"
#include "formats/format_table.h"
#include "image/firmware_image.h"
#include "station/unit_command.h"

namespace qbxflash {

namespace {

// Without a format word, forced stays as LoadLimits set it up. An unknown word fails with why
// filled in, before the base is copied.
bool RequestOf(const LoadOptions& options, FormatRequest* request, std::string* why) {
  if (!options.format.empty()) {
    request->forced = FormatOfWord(options.format);
    if (request->forced == nullptr) {
      *why = "format wants srec, ihex, elf or bin, not: " + options.format;
      return false;
    }
  }
  request->options.baseGiven = options.baseGiven;
  request->options.base = options.base;
  return true;
}

void Describe(Image& image, const FirmwareImage& loaded) {
  image.format = loaded.format;
  image.sha256 = loaded.sha256;
  image.fileBytes = loaded.fileBytes;
  image.blocks = loaded.layout.blocks.size();
  image.sound = loaded.sound;
}

}  // namespace

Image LoadImage(const std::string& path, const LoadOptions& options) {
  Image image;
  image.path = path;
  LoadLimits limits;
  // Zero stands for no limit given, so the default applies.
  limits.maxBlockBytes = options.maxBytes != 0 ? options.maxBytes : kDefaultMaxPrepared;
  std::string why;
  if (!RequestOf(options, &limits.format, &why)) {
    image.loaded = Failure(kExitUsage, why);
    return image;
  }
  try {
    // The blocks are loaded into a holder of their own and attached to image only at the end, so a
    // failed load leaves image.data unset. The findings go straight into image, so what the loader
    // put there is returned even then.
    auto blocks = std::make_shared<ImageBlocks>();
    bool refused = false;
    if (!LoadFirmwareImage(path, &blocks->image, &image.findings, &why, limits, &refused)) {
      image.loaded = Failure(kExitUsage, refused ? why : path + ": " + why);
      return image;
    }
    Describe(image, blocks->image);
    // An unsound image still gets its description and its blocks; the failed result set here is
    // what makes Refusal turn down a write or verify of it.
    image.loaded = image.sound ? Success()
                               : Failure(kExitUsage, path + " is not sound: nothing is sent to the unit");
    image.data = std::move(blocks);
  } catch (const std::bad_alloc&) {
    image.loaded = Failure(kExitUsage, path + ": not enough memory to hold its blocks");
  }
  return image;
}

}  // namespace qbxflash
