// How a dialog template is laid out in character cells. Dialog units map to
// cells at 4 horizontal and 8 vertical units per cell, rounded to the nearest
// cell; both edges of a rectangle go through the same mapping, so rectangles
// that touch or stay apart in the template do so in cells as well.
#pragma once

#include <vector>

#include "platform/types.h"
#include "platform/win/resources.h"

namespace platform::win {

int DialogUnitsToColumns(int du);
int DialogUnitsToRows(int du);

struct DialogLayout {
  RECT dialog;                 // screen cells, right and bottom exclusive
  std::vector<RECT> controls;  // relative to the dialog's top-left, in template order
};

// Lays out t for an owner whose client area starts at (ownerLeft, ownerTop) on
// a screen of cols x rows cells. Single-line controls (edit, static, button,
// radio button, check box) are one row high, at the row nearest their top;
// group boxes and list boxes keep their height. A static text is cut short
// where a control to its right on the same row begins, so that a label never
// covers its field. The dialog is moved up or left as far as needed to be
// wholly on the screen below the menu bar (row 0).
DialogLayout LayoutDialog(const DialogTemplate& t, int ownerLeft, int ownerTop, int cols, int rows);

// True for the controls that lay out on one row.
bool IsSingleLineControl(const DialogItemTemplate& item);
bool IsGroupBoxItem(const DialogItemTemplate& item);

}  // namespace platform::win
