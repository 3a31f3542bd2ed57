#pragma once
// The unit link of the operator's dialogue over the open serial port: every
// byte sent and every wait is a step boundary (F1 may end the run there),
// a refused byte is reported on the console, and a port that has failed
// ends the run with the aborted ending, the way F1 does.
#include "link/unit_link.h"

UnitLink SerialUnitLink();
