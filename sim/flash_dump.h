// What the FLASH holds, as Motorola S-records (S3 data, S7 end), so a run's
// result can be compared with the image that was meant to be programmed.
#pragma once

#include <cstddef>
#include <string>

#include "sim/flash_pages.h"

namespace qbxsim {

constexpr std::size_t kDefaultRecordBytes = 32;

// Every programmed page in address order, CRLF line ends.
std::string FlashSRecords(const Flash& flash, std::size_t bytesPerRecord = kDefaultRecordBytes);

// Written beside the target and renamed over it, so whoever waits for qbxsim
// to exit never sees half a file. Returns an empty string or the error.
std::string WriteFileAtomically(const std::string& path, const std::string& text);

// Whether WriteFileAtomically could write path: a file can be made beside it
// (and is removed again) and path is not a folder. Asked when qbxsim starts,
// so a FLASH dump that cannot be written is known before the run, not after
// it. Returns an empty string or the error.
std::string CheckWritable(const std::string& path);

}  // namespace qbxsim
