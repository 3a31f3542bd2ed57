#include "base/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qbxflash {

void Diagnose(std::string_view text) {
  std::string line = "qbxflash: ";
  line.append(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace qbxflash
