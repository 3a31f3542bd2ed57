#include "station/setting_refusals.h"

namespace qbxflash {

std::string BaudRefused(const std::string& name, const std::string& value) {
  return name + " wants one of 9600, 19200, 38400, 57600, 115200, not: " + value;
}

std::string TimeoutRefused(const std::string& name, const std::string& value) {
  return name + " wants seconds above 0, not: " + value;
}

std::string RetriesRefused(const std::string& name, const std::string& value) {
  return name + " wants 0 to " + std::to_string(kMostRetries) + ", not: " + value;
}

std::string ComRefused(const std::string& name, const std::string& value) {
  return name + " wants N=DEVICE with N from 1 to 4, not: " + value;
}

}  // namespace qbxflash
