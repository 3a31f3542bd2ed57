#pragma once
// Bytes from a file shown as text. A control byte or one over 0x7E reaching
// a terminal is taken as part of a command (ESC c resets it, an OSC
// sequence sets its title), so each is written as \xHH in upper-case hex;
// printable ASCII stays exactly as it is.
#include <string>
#include <string_view>

namespace qbxflash {

bool IsPrintableAscii(unsigned char c);
// c as it is when printable, otherwise its \xHH.
void AppendVisibleByte(std::string& text, char c);
std::string VisibleText(std::string_view text);

}  // namespace qbxflash
