#pragma once
// Whether two names a user gave are one file, so that a command never
// writes one of its files over another, nor serves one port as two units.
#include <string>

namespace qbxflash {

// By device and inode where both are there (a link and what it leads to
// are one file), two device nodes by the device they stand for; by the
// resolved path otherwise, so that "out.s19", "./out.s19" and
// "sub/../out.s19" are one file before any of them is made (and "d/u" and
// "d//u" where not even their folder is there).
bool NameOneFile(const std::string& a, const std::string& b);

}  // namespace qbxflash
