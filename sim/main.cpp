// qbxsim: a QBX-305 interface unit on a pseudo-terminal, for trying qbxflash
// without the hardware.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/flash_dump.h"
#include "sim/flash_load.h"
#include "sim/options.h"
#include "sim/pty_port.h"
#include "sim/serve_loop.h"
#include "sim/signal_pipe.h"
#include "sim/unit_state.h"

#ifndef QBXSIM_VERSION
#define QBXSIM_VERSION "unknown"
#endif

namespace {

constexpr int kRuntimeFailure = 1;
// A --flash-in file that does not load counts as a bad command line: the
// unit is not served with a FLASH other than the one asked for; so does a
// --flash-out file that cannot be written, found before the run, not after.
constexpr int kBadUsage = 2;

int Fail(const std::string& message, int status = kRuntimeFailure) {
  std::fprintf(stderr, "qbxsim: %s\n", message.c_str());
  return status;
}

int Run(const qbxsim::SimConfig& config) {
  qbxsim::UnitState unit = qbxsim::MakeUnit(config.faults);
  if (!config.flashIn.empty()) {
    const std::string loadError = qbxsim::LoadFlashFile(config.flashIn, unit.flash);
    if (!loadError.empty()) return Fail("--flash-in: " + loadError, kBadUsage);
  }
  if (!config.flashOut.empty()) {
    const std::string writeError = qbxsim::CheckWritable(config.flashOut);
    if (!writeError.empty()) return Fail("--flash-out: " + writeError, kBadUsage);
  }
  const int signalFd = qbxsim::InstallSignalPipe();
  if (signalFd < 0) return Fail("cannot set up signal handling");
  qbxsim::PtyPort port;
  std::string error = qbxsim::OpenPtyPort(port);
  if (error.empty() && !config.linkPath.empty()) error = qbxsim::LinkPtyPort(port, config.linkPath);
  if (!error.empty()) {
    qbxsim::ClosePtyPort(port);
    return Fail(error);
  }
  std::printf("%s\n", port.slavePath.c_str());
  std::fflush(stdout);

  qbxsim::ServeUnit(config, port, signalFd, unit);
  qbxsim::ClosePtyPort(port);
  if (config.flashOut.empty()) return 0;
  error = qbxsim::WriteFileAtomically(config.flashOut, qbxsim::FlashSRecords(unit.flash));
  return error.empty() ? 0 : Fail(error);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = qbxsim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.action) {
    case qbxsim::CommandAction::Help: std::fputs(qbxsim::UsageText().c_str(), stdout); return 0;
    case qbxsim::CommandAction::Version: std::printf("qbxsim %s\n", QBXSIM_VERSION); return 0;
    case qbxsim::CommandAction::BadUsage:
      std::fprintf(stderr, "qbxsim: %s\n%s", parsed.error.c_str(), qbxsim::UsageText().c_str());
      return kBadUsage;
    case qbxsim::CommandAction::Run: break;
  }
  return Run(parsed.config);
}
