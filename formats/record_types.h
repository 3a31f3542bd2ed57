#pragma once

namespace qbxflash {

// The S-record types and the width of their address fields: S0, S1, S5 and
// S9 have two address bytes, S2, S6 and S8 three, S3 and S7 four. S5 and S6
// carry a record count there, S7, S8 and S9 the entry address.

// Address bytes of the record type (the digit after the S); 0 for a type
// that does not exist ("S4").
constexpr int AddressBytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9': return 2;
    case '2':
    case '6':
    case '8': return 3;
    case '3':
    case '7': return 4;
    default: return 0;
  }
}

// S1, S2 and S3: the records that carry data.
constexpr bool IsDataType(char type) { return type == '1' || type == '2' || type == '3'; }

}  // namespace qbxflash
