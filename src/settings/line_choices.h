// The six radio groups that show and set a LineSettings group, shared by the
// Communications Parameters dialog and the directory's entry editor. Three
// groups go through a value table, searched from the start for the first equal
// value; the other three are two-way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/line_settings.h"
#include "platform/comm/api.h"
#include "platform/types.h"
#include "res/ids.h"

namespace kestrel {

inline constexpr std::size_t kChoiceCount = 5;
// The five rates of a dial-up modem and the four of today's serial consoles;
// 115200 as the record stores it (core/line_settings.h).
inline constexpr std::size_t kBaudChoiceCount = 9;

inline constexpr std::uint16_t BaudChoices[kBaudChoiceCount] = {300,   1200,  2400,  4800,         9600,
                                                                19200, 38400, 57600, kStored115200};
inline constexpr std::uint8_t ParityChoices[kChoiceCount] = {
    platform::NOPARITY, platform::EVENPARITY, platform::ODDPARITY, platform::MARKPARITY, platform::SPACEPARITY};
inline constexpr std::uint8_t DataBitsChoices[kChoiceCount] = {4, 5, 6, 7, 8};

// Button ids in the order of the tables' values. The two-way groups are
// kOneStopBit/kTwoStopBits, kEchoOn/kEchoOff and kXonXoffOn/kXonXoffOff.
inline constexpr std::int16_t kBaudButtons[kBaudChoiceCount] = {kBaud300Button,   kBaud1200Button,  kBaud2400Button,
                                                                kBaud4800Button,  kBaud9600Button,  kBaud19200Button,
                                                                kBaud38400Button, kBaud57600Button, kBaud115200Button};
inline constexpr std::int16_t kParityButtons[kChoiceCount] = {kParityNoneButton, kParityEvenButton, kParityOddButton,
                                                              kParityMarkButton, kParitySpaceButton};
inline constexpr std::int16_t kDataBitsButtons[kChoiceCount] = {kDataBits4Button, kDataBits5Button, kDataBits6Button,
                                                                kDataBits7Button, kDataBits8Button};

// Index of value in a table, or -1 when the table does not hold it.
int FindBaudChoice(std::uint16_t baud);
int FindParityChoice(std::uint8_t parity);
int FindDataBitsChoice(std::uint8_t dataBits);

// Checks one button in each group from line. A value that is in none of its
// table's entries (a damaged settings or directory file) leaves its group with
// no button checked; the value itself stays until a button of the group is
// clicked.
void CheckLineButtons(platform::HWND dialog, const LineSettings& line);

// When id is one of the groups' buttons: stores the button's value in line,
// checks it within its group and returns true. Other ids: false.
bool ClickLineButton(platform::HWND dialog, int id, LineSettings& line);

}  // namespace kestrel
