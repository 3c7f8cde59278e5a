#include "settings/line_choices.h"

#include "platform/win/api.h"

namespace kestrel {

using namespace platform;

namespace {

template <class Value, std::size_t N>
int FindChoice(const Value (&table)[N], Value value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == value) return static_cast<int>(i);
  }
  return -1;
}

// The buttons of a table group have ids without a gap, though not in the
// order of the table (the baud group's run down from 9600 to 300, then up
// from 19200); the group's range is from the smallest id to the largest.
template <std::size_t N>
std::int16_t FirstId(const std::int16_t (&buttons)[N]) {
  std::int16_t first = buttons[0];
  for (std::int16_t id : buttons) first = id < first ? id : first;
  return first;
}
template <std::size_t N>
std::int16_t LastId(const std::int16_t (&buttons)[N]) {
  std::int16_t last = buttons[0];
  for (std::int16_t id : buttons) last = id > last ? id : last;
  return last;
}

template <std::size_t N>
void CheckTableGroup(HWND dialog, const std::int16_t (&buttons)[N], int index) {
  if (index >= 0) {
    CheckRadioButton(dialog, FirstId(buttons), LastId(buttons), buttons[index]);
    return;
  }
  for (std::int16_t id : buttons) CheckDlgButton(dialog, id, 0);
}

// Index of id among buttons, or -1.
template <std::size_t N>
int ButtonIndex(const std::int16_t (&buttons)[N], int id) {
  for (std::size_t i = 0; i < N; ++i) {
    if (buttons[i] == id) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int FindBaudChoice(std::uint16_t baud) { return FindChoice(BaudChoices, baud); }
int FindParityChoice(std::uint8_t parity) { return FindChoice(ParityChoices, parity); }
int FindDataBitsChoice(std::uint8_t dataBits) { return FindChoice(DataBitsChoices, dataBits); }

void CheckLineButtons(HWND dialog, const LineSettings& line) {
  CheckTableGroup(dialog, kBaudButtons, FindBaudChoice(line.baud));
  CheckTableGroup(dialog, kDataBitsButtons, FindDataBitsChoice(line.dataBits));
  CheckTableGroup(dialog, kParityButtons, FindParityChoice(line.parity));
  CheckRadioButton(dialog, kOneStopBit, kTwoStopBits, line.stopBits == 0 ? kOneStopBit : kTwoStopBits);
  CheckRadioButton(dialog, kEchoOn, kEchoOff, line.echo == 1 ? kEchoOn : kEchoOff);
  CheckRadioButton(dialog, kXonXoffOn, kXonXoffOff, line.xonXoff == 1 ? kXonXoffOn : kXonXoffOff);
}

bool ClickLineButton(HWND dialog, int id, LineSettings& line) {
  if (const int i = ButtonIndex(kBaudButtons, id); i >= 0) {
    line.baud = BaudChoices[i];
    CheckTableGroup(dialog, kBaudButtons, i);
    return true;
  }
  if (const int i = ButtonIndex(kDataBitsButtons, id); i >= 0) {
    line.dataBits = DataBitsChoices[i];
    CheckTableGroup(dialog, kDataBitsButtons, i);
    return true;
  }
  if (const int i = ButtonIndex(kParityButtons, id); i >= 0) {
    line.parity = ParityChoices[i];
    CheckTableGroup(dialog, kParityButtons, i);
    return true;
  }
  const auto button = static_cast<std::int16_t>(id);
  switch (id) {
    case kOneStopBit:
    case kTwoStopBits:
      line.stopBits = id == kOneStopBit ? 0 : 2;
      CheckRadioButton(dialog, kOneStopBit, kTwoStopBits, button);
      return true;
    case kEchoOn:
    case kEchoOff:
      line.echo = id == kEchoOn ? 1 : 0;
      CheckRadioButton(dialog, kEchoOn, kEchoOff, button);
      return true;
    case kXonXoffOn:
    case kXonXoffOff:
      line.xonXoff = id == kXonXoffOn ? 1 : 0;
      CheckRadioButton(dialog, kXonXoffOn, kXonXoffOff, button);
      return true;
    default: return false;
  }
}

}  // namespace kestrel
