#pragma once
// The one unit's serial port that OpenPort opens and the byte transfers use.
#include "platform/serial_port.h"

SerialPort& TheUnitPort();
