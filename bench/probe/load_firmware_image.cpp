// Loads one firmware image as the station commands do and says what it
// holds, so that a benchmark can take the peak memory of a process that
// does nothing else: its last line is "peak_kib N", its own VmHWM (a
// child's ru_maxrss would count the benchmark's pages it held between its
// fork and its exec too). Exit status 0 for a sound image, 1 for an
// unsound one, 2 when the file cannot be read.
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
  std::FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long peak = 0;
  while (status && std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
  }
  if (status) std::fclose(status);
  std::printf("peak_kib %ld\n", peak);
  return image.sound ? 0 : 1;
}
