// The standard control classes known to every program.
#include "platform/win/internal.h"

namespace platform::win {

// Enters the built-in controls in the class table under their names, each with its window
// procedure and the window background brush; only the list box asks for double-clicks.
void RegisterControlClasses() {
  struct Builtin {
    const char* name;
    WNDPROC proc;
    UINT style;
  };
  const Builtin builtins[] = {
      {"BUTTON", ButtonProc, 0},
      {"EDIT", EditProc, 0},
      {"STATIC", StaticProc, 0},
      {"LISTBOX", ListBoxProc, CS_DBLCLKS},
  };
  for (const Builtin& b : builtins) {
    WindowClass c;
    c.name = b.name;
    c.proc = b.proc;
    c.style = b.style;
    c.brush = static_cast<HBRUSH>(COLOR_WINDOW + 1);
    Sys().classes[b.name] = c;
  }
}

}  // namespace platform::win
