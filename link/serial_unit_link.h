#pragma once
// The unit link of the operator's dialogue over its serial link: every
// byte sent and every wait is a step boundary (F1 may end the run there),
// a refused byte is reported on the console, and a port that has failed
// ends the run with the aborted ending, the way F1 does.
#include "link/serial_link.h"
#include "link/unit_link.h"

namespace qbxflash {

// The link's context is serial, which must outlive it.
UnitLink SerialUnitLink(SerialLink& serial);

}  // namespace qbxflash
