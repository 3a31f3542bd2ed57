#pragma once
// The programming run: the firmware file's data records, block by block,
// programmed and verified. Never returns: every way out ends the program.
[[noreturn]] void ProgrammingRun();
