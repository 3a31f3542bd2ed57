#pragma once
// Programming and verifying one 256-byte block of the unit's FLASH.
#include "image/block_buffer.h"

void ProgramBlock(const BlockBuffer& block);
void VerifyBlock(const BlockBuffer& block);
void BlockFailurePrompt();
