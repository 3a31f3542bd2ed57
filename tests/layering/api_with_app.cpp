// Must not build in api/'s layer: the library knows no command line.
#include "api/public_event.h"
#include "app/station_command_line.h"
