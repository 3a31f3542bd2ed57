// Must not build in device/'s layer: the unit protocol writes nothing on
// the operator's console; its front-ends do.
#include "console/console_output.h"
#include "device/block_commands.h"
