/*
 * Makes the pseudo-terminal, publishes its slave under an optional symlink, and tells the serve
 * loop what the client did with it. OpenPtyPort comes first, since LinkPtyPort needs the slave
 * path it stores. Whatever was opened stays in the PtyPort even when a later step fails, so
 * ClosePtyPort is due after an error too.
 */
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

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void MakeRaw(termios& mode) {
  cfmakeraw(&mode);
  // cfmakeraw clears IXON but not the other two flow control flags.
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  mode.c_cflag |= CLOCAL | CREAD;
  // A client's blocking read returns as soon as one byte is there; with VMIN at 0 it could return
  // empty.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

}  // namespace

std::string OpenPtyPort(PtyPort& port) {
  int slave = -1;
  termios mode{};
  MakeRaw(mode);
  if (::openpty(&port.master, &slave, nullptr, &mode, nullptr) != 0) return SystemError("openpty");
  char name[256];
  if (::ttyname_r(slave, name, sizeof name) != 0) {
    ::close(slave);
    return SystemError("ttyname");
  }
  port.slavePath = name;
  // The watch exists before the slave is ever shown to a client, so no open is missed.
  port.openWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (port.openWatch >= 0 && ::inotify_add_watch(port.openWatch, name, IN_OPEN) < 0) {
    ::close(port.openWatch);
    // The port works without the watch: SlaveWasOpened then reports false, and the serve loop
    // finds a client by its timed look at the master.
    port.openWatch = -1;
  }
  ::close(slave);
  // ReadMaster reads until nothing is left, so a blocking master would stall the whole loop there.
  const int flags = ::fcntl(port.master, F_GETFL);
  if (flags < 0 || ::fcntl(port.master, F_SETFL, flags | O_NONBLOCK) < 0) return SystemError("fcntl");
  ::fcntl(port.master, F_SETFD, FD_CLOEXEC);
  return {};
}

std::string LinkPtyPort(PtyPort& port, const std::string& path) {
  struct stat existing {};
  // lstat sees the link itself, so one left dangling by an ended run is still found and replaced.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) return path + " exists and is not a symlink";
    if (::unlink(path.c_str()) != 0) return SystemError("cannot replace " + path);
  }
  if (::symlink(port.slavePath.c_str(), path.c_str()) != 0) return SystemError("cannot link " + path);
  // Set only once the link exists, so ClosePtyPort does not go after a path that was never linked.
  port.linkPath = path;
  return {};
}

bool SlaveWasOpened(const PtyPort& port) {
  if (port.openWatch < 0) return false;
  alignas(inotify_event) char events[4096];
  bool opened = false;
  for (;;) {
    const ssize_t n = ::read(port.openWatch, events, sizeof events);
    // The non-blocking read fails once the queue is empty, which ends the loop. Events need no
    // decoding, as the watch asks for opens only.
    if (n <= 0) return opened;
    opened = true;
  }
}

long PtyClientRate(const PtyPort& port) {
  // The B constants are codes that need not equal the rate, hence a table.
  static const struct {
    speed_t speed;
    long rate;
  } kRates[] = {{B50, 50},         {B75, 75},         {B110, 110},        {B134, 134},
                {B150, 150},       {B200, 200},       {B300, 300},        {B600, 600},
                {B1200, 1200},     {B1800, 1800},     {B2400, 2400},      {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},   {B38400, 38400},    {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800},  {B500000, 500000},
                {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}};
  // On a pty master the terminal calls act on the slave's settings.
  termios mode{};
  if (::tcgetattr(port.master, &mode) != 0) return 0;
  const speed_t speed = ::cfgetospeed(&mode);
  for (const auto& known : kRates) {
    if (known.speed == speed) return known.rate;
  }
  return 0;
}

void ClosePtyPort(PtyPort& port) {
  if (!port.linkPath.empty()) {
    char target[256];
    const ssize_t n = ::readlink(port.linkPath.c_str(), target, sizeof target - 1);
    // The link goes only if it still points to this slave; another run may have replaced it since.
    if (n > 0 && port.slavePath == std::string(target, static_cast<std::size_t>(n)))
      ::unlink(port.linkPath.c_str());
    port.linkPath.clear();
  }
  if (port.openWatch >= 0) ::close(port.openWatch);
  if (port.master >= 0) ::close(port.master);
  // Together with the cleared linkPath this makes a second call do nothing.
  port.openWatch = port.master = -1;
}

}  // namespace qbxsim
