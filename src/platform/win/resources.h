// Resources as C++ data: menus, dialog templates and icons, looked up by name
// without regard to case. The application hands its table to the platform once
// at start (tests hand their own).
#pragma once

#include <cstdint>
#include <span>

#include "platform/types.h"

namespace platform {

struct MenuItemTemplate {
  const char* text;                         // with '&' before the mnemonic letter
  UINT id;                                  // command id; unused for a popup
  UINT flags;                               // MF_POPUP, MF_GRAYED, MF_SEPARATOR
  std::span<const MenuItemTemplate> popup;  // the items of a popup
};

struct MenuTemplate {
  const char* name;
  std::span<const MenuItemTemplate> items;  // the popups of the menu bar
};

// One control of a dialog template. Rectangles are in dialog units.
struct DialogItemTemplate {
  const char* className;  // "BUTTON", "EDIT", "STATIC", "LISTBOX"
  const char* text;
  std::int16_t id;
  DWORD style;
  std::int16_t x, y, cx, cy;
};

struct DialogTemplate {
  const char* name;
  DWORD style;
  std::int16_t x, y, cx, cy;
  const char* caption;  // nullptr for none
  std::span<const DialogItemTemplate> items;
};

struct IconTemplate {
  const char* name;
  std::span<const char* const> rows;  // a small picture in text
};

struct ResourceTable {
  std::span<const MenuTemplate> menus;
  std::span<const DialogTemplate> dialogs;
  std::span<const IconTemplate> icons;
};

// The table stays the caller's and must outlive its use.
void SetResourceTable(const ResourceTable* table);
const ResourceTable* GetResourceTable();

const MenuTemplate* FindMenuTemplate(const char* name);
const DialogTemplate* FindDialogTemplate(const char* name);
const IconTemplate* FindIconTemplate(const char* name);

}  // namespace platform
