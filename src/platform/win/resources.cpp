// The application's resource table and the lookups by name.
#include "platform/win/resources.h"

#include <strings.h>

namespace platform {
namespace {

// Keeps a pointer to one table and answers lookups by name from it; until a table is set, or once
// it is set to null, each lookup returns nullptr.
const ResourceTable* g_table = nullptr;

template <class T>
const T* FindByName(std::span<const T> items, const char* name) {
  if (name == nullptr) return nullptr;
  // The first match in table order wins, so a later entry whose name differs only in case is not
  // reached.
  for (const T& item : items)
    if (item.name != nullptr && strcasecmp(item.name, name) == 0) return &item;
  return nullptr;
}

}  // namespace

void SetResourceTable(const ResourceTable* table) { g_table = table; }
const ResourceTable* GetResourceTable() { return g_table; }

const MenuTemplate* FindMenuTemplate(const char* name) { return g_table ? FindByName(g_table->menus, name) : nullptr; }
const DialogTemplate* FindDialogTemplate(const char* name) {
  return g_table ? FindByName(g_table->dialogs, name) : nullptr;
}
const IconTemplate* FindIconTemplate(const char* name) { return g_table ? FindByName(g_table->icons, name) : nullptr; }

}  // namespace platform
