#pragma once
// qbxflash --list-ports: the serial devices an operator can give to --com.
#include <string>

#include "platform/port_list.h"

namespace qbxflash {

// The listing as shown: one line a device, by-id names and access notes
// under it, then how to use one; or a line that says none was found.
std::string FormatPortList(const PortList& list);

// Lists this machine's serial devices on standard output; the exit status.
int ListPortsCommand();

}  // namespace qbxflash
