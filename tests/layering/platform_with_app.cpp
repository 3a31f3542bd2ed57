// Must not build in platform/'s layer: the program's top reaching down.
#include "app/run_control.h"
#include "platform/serial_port.h"
