// Writes the ELF fuzz target's seeds into the folder named: small files of
// every class and byte order, with the segments a firmware build has.
#include <cstdio>
#include <string>

#include "tests/support/elf_builder.h"

namespace eb = qbxflash::elf_builder;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int made = 0;
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      eb::Layout layout{wide, big, 0x101, {}};
      layout.segments.push_back({0x100, 0x100, std::string(40, '\x5A')});
      layout.segments.push_back({0, 0, "NOTE", eb::kNote});
      layout.segments.push_back({0x128, 0x20000000, "DATA", eb::kLoad, eb::kReadWrite, 8});
      const std::string kinds[] = {eb::Build(layout), eb::Build({wide, big, 0, {{0, 0x40, "virtual"}}})};
      for (const std::string& file : kinds) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(made++) + ".elf";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
            std::fclose(out) != 0)
          return 1;
      }
    }
  }
  return 0;
}
