#pragma once
// The least a host can do to program the unit: the reset and program-mode
// handshakes, then for every block one write of the Program Block command
// with its data, its two reply bytes, one write of the Verify Block command
// and its reply with the read-back. No console, no key traps, no rings: the
// yardstick the program is measured against.
#include <string>

#include "bench/bench_support.h"

namespace bench {

// Runs in a child process: waits for a byte on goFd, opens device, does the
// handshakes, writes a byte to readyFd, programs and verifies image at
// kImageBase. Exit status 0 when every block was answered and read back
// as sent.
int RunMinimalClient(const std::string& device, const Bytes& image, int goFd, int readyFd);

}  // namespace bench
