/*
 * Writes text in a loop, dropping what each write() took until nothing is left.
 */
#include "base/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qbxflash {

namespace {

bool WaitWritable(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  int ready = 0;
  do {
    // Waits without limit; an error on the descriptor also ends the wait, and the next write()
    // reports it.
    ready = poll(&watched, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd)) continue;
    // A write of nothing sets no errno, so one is supplied.
    if (written == 0) errno = EIO;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace qbxflash
