#include "link/serial_wait_source.h"

namespace qbxflash {

namespace {

SerialPort& PortOf(void* context) { return *static_cast<SerialPort*>(context); }

int PollFd(void* context) { return SerialPollFd(PortOf(context)); }
short PollEvents(void* context) { return SerialPollEvents(PortOf(context)); }
void SendQueued(void* context) { SerialSendQueued(PortOf(context)); }
void Service(void* context, short revents) { SerialService(PortOf(context), revents); }

}  // namespace

WaitSource SerialWaitSource(SerialPort& port) {
  // Matched by position, so the order must follow WaitSource's.
  return WaitSource{&port, PollFd, PollEvents, SendQueued, Service};
}

long RestOfReplyPauseUs(const SerialPort& port, int got, int missing, bool& paused) {
  const long rest = !paused && got > 0 ? SerialFollowingInputMicroseconds(port, missing - 1) : 0;
  paused = rest > 0;
  return rest;
}

}  // namespace qbxflash
