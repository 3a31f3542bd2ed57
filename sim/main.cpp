// qbxsim: a QBX-305 interface unit on a pseudo-terminal, for trying qbxflash
// without the hardware.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/flash_dump.h"
#include "sim/options.h"
#include "sim/pty_port.h"
#include "sim/serve_loop.h"
#include "sim/signal_pipe.h"
#include "sim/unit_state.h"

#ifndef QBXSIM_VERSION
#define QBXSIM_VERSION "unknown"
#endif

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "qbxsim: %s\n", message.c_str());
  return 1;
}

int run(const qbxsim::SimConfig& config) {
  const int signal_fd = qbxsim::install_signal_pipe();
  if (signal_fd < 0) return fail("cannot set up signal handling");
  qbxsim::PtyPort port;
  std::string error = qbxsim::open_pty_port(port);
  if (error.empty() && !config.link_path.empty()) error = qbxsim::link_pty_port(port, config.link_path);
  if (!error.empty()) {
    qbxsim::close_pty_port(port);
    return fail(error);
  }
  std::printf("%s\n", port.slave_path.c_str());
  std::fflush(stdout);

  qbxsim::UnitState unit = qbxsim::make_unit(config.faults);
  qbxsim::serve_unit(config, port, signal_fd, unit);
  qbxsim::close_pty_port(port);
  if (config.flash_out.empty()) return 0;
  error = qbxsim::write_file_atomically(config.flash_out, qbxsim::flash_srecords(unit.flash));
  return error.empty() ? 0 : fail(error);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = qbxsim::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.action) {
    case qbxsim::CommandAction::help:
      std::fputs(qbxsim::usage_text().c_str(), stdout);
      return 0;
    case qbxsim::CommandAction::version:
      std::printf("qbxsim %s\n", QBXSIM_VERSION);
      return 0;
    case qbxsim::CommandAction::bad_usage:
      std::fprintf(stderr, "qbxsim: %s\n%s", parsed.error.c_str(), qbxsim::usage_text().c_str());
      return 2;
    case qbxsim::CommandAction::run:
      break;
  }
  return run(parsed.config);
}
