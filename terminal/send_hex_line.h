#pragma once
// The terminal's "Send: " line: one typed hex line sent to the unit.

enum class SendOutcome { Success, SendFailure };

// A malformed line ends the program; SendFailure tells the terminal to end.
SendOutcome SendHexLine();
