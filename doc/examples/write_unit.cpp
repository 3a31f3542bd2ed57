// write_unit FILE PORT: programs FILE into the unit on PORT as
// `qbxflash write FILE --port PORT` does, telling each block that did not
// go through at once, and ends with the command's exit status.
#include <qbxflash/qbxflash.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_unit FILE PORT\n");
    return qbxflash::status::kUsage;
  }
  const qbxflash::Image image = qbxflash::LoadImage(argv[1]);
  if (!image.loaded.ok) {
    for (const std::string& finding : image.findings) std::fprintf(stderr, "%s\n", finding.c_str());
    std::fprintf(stderr, "write_unit: %s\n", image.loaded.reason.c_str());
    return image.loaded.status;
  }
  qbxflash::Unit unit;
  const qbxflash::Result opened = qbxflash::Open(unit, argv[2], {115200, 2.0, {}});
  if (!opened.ok) {
    std::fprintf(stderr, "write_unit: %s\n", opened.reason.c_str());
    return opened.status;
  }
  qbxflash::CommandOptions options;
  options.retries = 2;
  options.observer = [](const qbxflash::Event& event) {
    if (event.kind == "block" && event.attempts > 1) {
      std::printf("block 0x%06X %s after %u tries\n", event.address, event.action.c_str(), event.attempts);
    }
  };
  const qbxflash::Result written = qbxflash::Write(unit, image, options);
  if (!written.ok) {
    std::fprintf(stderr, "write_unit: %s\n", written.reason.c_str());
    return written.status;
  }
  std::printf("%s: %llu blocks programmed, %llu retries, %.1f s\n", unit.Port().c_str(),
              static_cast<unsigned long long>(written.programmed),
              static_cast<unsigned long long>(written.retries), written.seconds);
  return qbxflash::status::kDone;
}
