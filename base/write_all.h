#pragma once
// Text written to a descriptor whole: as many write() calls as it takes,
// one where the descriptor takes it all at once.
#include <string_view>

namespace qbxflash {

// Retries an interrupted or partial write, and waits for room on a
// descriptor in non-blocking mode (a terminal or pipe shared with the
// console). False, with errno, when a write fails.
bool WriteAll(int fd, std::string_view text);

}  // namespace qbxflash
