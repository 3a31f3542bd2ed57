// How the terminal command's header names the port it was given.
#include <gtest/gtest.h>

#include "app/terminal_command.h"

namespace qbxflash {

namespace {

TEST(TerminalPortNameTest, ACOMPortAsTheDialogueNamesItAnyOtherAsGiven) {
  const struct {
    const char* given;
    const char* shown;
  } ports[] = {
      {"COM2", "COM2:"},
      {"com1", "COM1:"},
      {"Com4", "COM4:"},
      {"COM5", "COM5"},
      {"COM", "COM"},
      {"COM22", "COM22"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"ttyS1", "ttyS1"},
      {"/dev/com2", "/dev/com2"},
  };
  for (const auto& port : ports) EXPECT_EQ(TerminalPortName(port.given), port.shown) << port.given;
}

}  // namespace

}  // namespace qbxflash
