#include "sim/pty_port.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbxsim {

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

void make_raw(termios& mode) {
  cfmakeraw(&mode);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

}  // namespace

std::string open_pty_port(PtyPort& port) {
  int slave = -1;
  termios mode{};
  make_raw(mode);
  if (::openpty(&port.master, &slave, nullptr, &mode, nullptr) != 0) return system_error("openpty");
  char name[256];
  if (::ttyname_r(slave, name, sizeof name) != 0) {
    ::close(slave);
    return system_error("ttyname");
  }
  port.slave_path = name;
  // The watch exists before the slave is ever shown to a client, so no open is missed.
  port.open_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (port.open_watch >= 0 && ::inotify_add_watch(port.open_watch, name, IN_OPEN) < 0) {
    ::close(port.open_watch);
    port.open_watch = -1;
  }
  ::close(slave);
  const int flags = ::fcntl(port.master, F_GETFL);
  if (flags < 0 || ::fcntl(port.master, F_SETFL, flags | O_NONBLOCK) < 0) return system_error("fcntl");
  ::fcntl(port.master, F_SETFD, FD_CLOEXEC);
  return {};
}

std::string link_pty_port(PtyPort& port, const std::string& path) {
  struct stat existing{};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) return path + " exists and is not a symlink";
    if (::unlink(path.c_str()) != 0) return system_error("cannot replace " + path);
  }
  if (::symlink(port.slave_path.c_str(), path.c_str()) != 0) return system_error("cannot link " + path);
  port.link_path = path;
  return {};
}

bool slave_was_opened(const PtyPort& port) {
  if (port.open_watch < 0) return false;
  alignas(inotify_event) char events[4096];
  bool opened = false;
  for (;;) {
    const ssize_t n = ::read(port.open_watch, events, sizeof events);
    if (n <= 0) return opened;
    opened = true;
  }
}

void close_pty_port(PtyPort& port) {
  if (!port.link_path.empty()) {
    char target[256];
    const ssize_t n = ::readlink(port.link_path.c_str(), target, sizeof target - 1);
    if (n > 0 && port.slave_path == std::string(target, static_cast<std::size_t>(n)))
      ::unlink(port.link_path.c_str());
    port.link_path.clear();
  }
  if (port.open_watch >= 0) ::close(port.open_watch);
  if (port.master >= 0) ::close(port.master);
  port.open_watch = port.master = -1;
}

}  // namespace qbxsim
