// Must not build in device/'s layer: the unit protocol knows no firmware file.
#include "device/block_commands.h"
#include "image/firmware_file.h"
