#pragma once
// The start-up conversation: flush, reset, program mode.
void PrepareUnit();
