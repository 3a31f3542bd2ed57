// Builds in platform/'s layer: the same source without the app header.
#include "platform/serial_port.h"
