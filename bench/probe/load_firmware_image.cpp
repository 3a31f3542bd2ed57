// Loads one firmware image as the station commands do and says what it
// holds, so that a benchmark can take the peak memory of a process that
// does nothing else. Exit status 0 for a sound image, 1 for an unsound
// one, 2 when the file cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include "image/firmware_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  qbxflash::FirmwareImage image;
  std::vector<std::string> findings;
  std::string error;
  if (!qbxflash::LoadFirmwareImage(argv[1], &image, &findings, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 2;
  }
  std::printf("%s %zu blocks %s\n", image.format.c_str(), image.layout.blocks.size(), image.sha256.c_str());
  for (const std::string& line : findings) std::fprintf(stderr, "%s\n", line.c_str());
  return image.sound ? 0 : 1;
}
