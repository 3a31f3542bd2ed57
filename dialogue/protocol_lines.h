#pragma once
// The operator's view of the conversation with the unit: the lines the
// protocol's events stand for, written as they happen.
#include "device/protocol_watch.h"

namespace qbxflash {

// A watch that writes every event's line on the console: a Program Block
// command's "**-----**" and "Program block ..." once it is sent, "Verify
// block" before a Verify Block command, and the numbered error line of
// every wrong reply byte.
ProtocolWatch ConsoleProtocolWatch();

}  // namespace qbxflash
