// Must not build in wait/'s layer: a unit's thread waits without the
// console, so the waits know nothing of it; the console builds on them.
#include "console/console_output.h"
#include "wait/waits.h"
