#pragma once
// The one place the program blocks: one wait on the operator's console,
// the serial port and the signal pipe together (kept registered with the
// kernel from one wait to the next), so a key or a byte from the unit is
// acted on at once and an idle program uses no CPU.
#include <poll.h>

// Writes the serial port's queued bytes and the console's held output,
// then waits until console input, serial activity or a signal arrives, or
// timeoutMs passes (-1: no limit). Takes in console input (keys, traps) and
// services the serial port before returning. A poll() that keeps failing is
// reported on standard error and requests the aborted ending.
void WaitForActivity(int timeoutMs);

// The same wait, except that bytes from the unit do not end it: a reader
// that has just emptied a stream lets the next bytes gather for timeoutMs
// instead of waking for every few of them. Keys and signals end it at
// once; what arrived meanwhile is taken in before it returns.
void PauseForMoreInput(int timeoutMs);

// Tests stand in for the wait here (poll()'s contract); nullptr restores it.
using PollFunction = int (*)(pollfd* fds, nfds_t count, int timeoutMs);
void UsePollFunction(PollFunction function);
