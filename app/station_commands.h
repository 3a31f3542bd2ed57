#pragma once
// qbxflash with a command word: the commands for scripts and production
// lines, each ending with an exit status that says how it went.
namespace qbxflash {

// argv[1] is a command word; the exit status.
int RunStationCommand(int argc, const char* const* argv);

}  // namespace qbxflash
