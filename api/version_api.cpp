/*
 * Gives the version compiled into the library, not the caller's header.
 */
#include "qbxflash/qbxflash.h"

namespace qbxflash {

const char* LibraryVersion() { return QBX_VERSION; }

}  // namespace qbxflash
