// Builds in wait/'s layer: the same source without the console header.
#include "wait/waits.h"
