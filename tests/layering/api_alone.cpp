// Builds in api/'s layer: the same source without the command line's header.
#include "api/public_event.h"
