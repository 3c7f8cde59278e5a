// Typing Hayes-style strings to the modem, exactly as the user could type them:
// '!' stands for a carriage return and '~' for a one-second pause.
#pragma once

namespace kestrel {

inline constexpr char kCarriageReturnEscape = '!';
inline constexpr char kPauseEscape = '~';

// Each character goes to the main window as WM_CHAR, so it takes the path of a
// typed key: to the port, and to the screen when local echo is on.
void SendModemString(const char* text);

// The dialing command, the number and the dialing suffix, each as a modem string.
void DialNumber(const char* number);

}  // namespace kestrel
