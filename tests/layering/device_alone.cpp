// Builds in device/'s layer: the same source without the image header.
#include "device/block_commands.h"
