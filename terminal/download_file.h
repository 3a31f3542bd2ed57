#pragma once
// The hex terminal's download file, open only while a download runs.
#include <string>

#include "link/unit_link.h"

// The most recent download file that opened; an empty answer reuses it.
extern std::string lastDownloadName;

// "File to download: ", then every line of that file parsed and sent.
// A file that cannot be opened is reported and nothing is sent.
void DownloadHexFile(const UnitLink& link);

void CloseDownloadFile();  // no effect when not open
