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
#include "sim/unit_slot.h"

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

// Every unit's file is known to be writable when the first one's is: they
// differ only in the number.
std::string CheckOutputs(const qbxsim::SimConfig& config) {
  std::string error;
  if (!config.flashOut.empty()) error = qbxsim::CheckWritable(config.flashOut);
  if (!error.empty()) return "--flash-out: " + error;
  if (!config.flashOutEach.empty())
    error = qbxsim::CheckWritable(qbxsim::UnitFlashPath(config.flashOutEach, 1));
  if (!error.empty()) return "--flash-out-each: " + error;
  return {};
}

// The unit still in the slot leaves its own file first, then --flash-out
// gets the last unit's FLASH; a failure of one does not keep the other back.
int WriteFlashFiles(const qbxsim::SimConfig& config, const qbxsim::UnitSlot& slot, bool unitFilesWritten) {
  int status = unitFilesWritten ? 0 : kRuntimeFailure;
  std::string error = qbxsim::FinishSlot(slot);
  if (!error.empty()) status = Fail(error);
  if (config.flashOut.empty()) return status;
  error = qbxsim::WriteFileAtomically(config.flashOut, qbxsim::FlashSRecords(slot.unit.flash));
  return error.empty() ? status : Fail(error);
}

int Run(const qbxsim::SimConfig& config) {
  qbxsim::Flash fresh;
  if (!config.flashIn.empty()) {
    const std::string loadError = qbxsim::LoadFlashFile(config.flashIn, fresh);
    if (!loadError.empty()) return Fail("--flash-in: " + loadError, kBadUsage);
  }
  const std::string outputError = CheckOutputs(config);
  if (!outputError.empty()) return Fail(outputError, kBadUsage);
  qbxsim::UnitSlot slot = qbxsim::MakeSlot(config.faults, fresh, config.empty);
  slot.eachPattern = config.flashOutEach;
  slot.inputPath = config.flashIn;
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

  const bool unitFilesWritten = qbxsim::ServeSlot(config, port, signalFd, slot);
  qbxsim::ClosePtyPort(port);
  return WriteFlashFiles(config, slot, unitFilesWritten);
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
