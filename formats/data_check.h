#pragma once
// What a station command makes of a firmware text of either format: the
// addresses its data cover, the blocks write sends, and the bytes two
// records give, found without holding the data (formats/coverage.h); only
// when records give an address twice is the text read again, for the data
// of those records alone.
#include <string>

#include "formats/char_source.h"
#include "formats/coverage.h"
#include "formats/data_records.h"
#include "formats/firmware_format.h"
#include "formats/run_check.h"

namespace qbxflash {

// Sums the covered addresses up into report (the data's bytes and ranges,
// the blocks write sends) and, when records overlap, reads againText, a
// source over the text from its start, for the bytes given twice.
void SumUpCoverage(Coverage& covered, TextFormat format, CharSource againText, CheckReport& report);
// The same for a file of any format: again is a reading of it from its
// start (its findings and data are the sum's own).
void SumUpCoverage(Coverage& covered, const FirmwareFormat& format, FormatReading again, CheckReport& report);

// The check of a text for what write sends of it; text and againText are
// two sources over it from its start, againText read only when records
// overlap.
CheckReport CheckDataRecords(const std::string& name, TextFormat format, CharSource text,
                             CharSource againText);
// The same for a file of any format, first and again two readings of it
// (their findings, data and check lines are the check's own); again is read
// only when pieces overlap.
CheckReport CheckFormatData(const std::string& name, const FirmwareFormat& format, FormatReading first,
                            FormatReading again);

}  // namespace qbxflash
