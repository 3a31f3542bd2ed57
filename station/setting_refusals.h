#pragma once
// What is said of a setting the unit's commands refuse, in the command
// words' options and in the library's settings alike. The option's name
// comes first, as its caller spells it ("--baud", "baud"); value is what
// was given.
#include <string>

namespace qbxflash {

// Each block's tries after its first, at the most.
constexpr int kMostRetries = 100;

std::string BaudRefused(const std::string& name, const std::string& value);
std::string TimeoutRefused(const std::string& name, const std::string& value);
std::string RetriesRefused(const std::string& name, const std::string& value);
std::string ComRefused(const std::string& name, const std::string& value);

}  // namespace qbxflash
