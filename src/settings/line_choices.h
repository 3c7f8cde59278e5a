// The six radio groups that show and set a LineSettings group, shared by the
// Communications Parameters dialog and the directory's entry editor. Three
// groups go through a value table, searched from the start for the first equal
// value; the other three are two-way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/line_settings.h"
#include "platform/types.h"

namespace kestrel {

inline constexpr std::size_t kChoiceCount = 5;

inline constexpr std::uint16_t BaudChoices[kChoiceCount] = {300, 1200, 2400, 4800, 9600};
inline constexpr std::uint8_t ParityChoices[kChoiceCount] = {0, 2, 1, 3, 4};
inline constexpr std::uint8_t DataBitsChoices[kChoiceCount] = {4, 5, 6, 7, 8};

// Button ids in the order of the tables' values.
inline constexpr std::int16_t kBaudButtons[kChoiceCount] = {105, 104, 103, 102, 101};
inline constexpr std::int16_t kParityButtons[kChoiceCount] = {121, 122, 123, 124, 125};
inline constexpr std::int16_t kDataBitsButtons[kChoiceCount] = {115, 114, 113, 112, 111};

inline constexpr std::int16_t kEchoOn = 141, kEchoOff = 142;
inline constexpr std::int16_t kOneStopBit = 151, kTwoStopBits = 152;
inline constexpr std::int16_t kXonXoffOn = 131, kXonXoffOff = 132;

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
