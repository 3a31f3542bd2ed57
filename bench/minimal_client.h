#pragma once
// The least a host can do to program the unit: the reset and program-mode
// handshakes, then for every block one write of the Program Block command
// with its data, its two reply bytes, one write of the Verify Block command
// and its reply with the read-back. No console, no key traps, no rings: the
// yardstick the program is measured against.
#include <string>

#include "bench/bench_support.h"

namespace bench {

// What the client does once the handshakes are through.
enum class ClientWork {
  ProgramAndVerify,  // each block programmed, then read back and compared
  ReadBack,          // each block only read back (Verify Block) and compared
};

struct ClientPlan {
  ClientWork work = ClientWork::ProgramAndVerify;
  // The handshake as qbxflash's command words pace it: 20 ticks, then both
  // buffers emptied, before the reset; 8 ticks after the reset command and
  // 2 after the program-mode command. Without them the handshake goes as
  // fast as the unit answers.
  bool tickPauses = false;
};

// Runs in a child process: waits for a byte on goFd, opens device, does the
// handshakes, writes a byte to readyFd, then does plan's work on image at
// kImageBase. Exit status 0 when every block was answered and read back
// as expected.
int RunMinimalClient(const std::string& device, const Bytes& image, int goFd, int readyFd,
                     const ClientPlan& plan = {});

}  // namespace bench
