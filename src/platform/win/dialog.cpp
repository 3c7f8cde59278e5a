// Dialogs made from templates: the dialog window's own procedure, modal and
// modeless dialogs, and the keyboard of a dialog (tab stops, groups, default
// button, Escape, mnemonics).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/internal.h"
#include "platform/win/layout.h"

namespace platform::win {
namespace {

// Builds dialogs from templates, runs modal ones in a nested message loop and handles their
// keyboard. CreateDialogFrom creates the window and its controls hidden, then calls the dialog
// procedure with WM_INITDIALOG; DialogBox goes on to RunModal, which loops until EndDialog sets
// the ended flag. IsDialogMessage passes keys to the helpers that move the focus or click, and
// these walk the dialog's children in their stored order. Handlers may destroy windows, so several
// steps look a handle up again after calling out.
bool Usable(const Window& w) { return (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED); }

// The class is tested before IsGroupBox, which looks only at style bits.
bool IsStaticLike(const Window& w) { return IsClass(w, "STATIC") || (IsClass(w, "BUTTON") && IsGroupBox(w)); }

// Returns a copy, so callers can loop while handlers add or remove children. A handle in it may be
// dead by the time it is used, hence the Find on each.
std::vector<HWND> Controls(HWND dialog) {
  Window* d = Find(dialog);
  return d ? d->children : std::vector<HWND>{};
}

// Gives -1 for a handle that is not a direct child, including the 0 FocusInDialog returns when no
// control has the focus.
int IndexOf(const std::vector<HWND>& controls, HWND h) {
  for (std::size_t i = 0; i < controls.size(); ++i)
    if (controls[i] == h) return static_cast<int>(i);
  return -1;
}

// The group of control i: from the nearest WS_GROUP control at or before it to
// the next WS_GROUP control (exclusive).
void GroupBounds(const std::vector<HWND>& controls, int i, int* first, int* end) {
  int start = std::max(i, 0);
  // Control 0 starts a group even without WS_GROUP, so the search stops there.
  while (start > 0) {
    Window* w = Find(controls[static_cast<std::size_t>(start)]);
    if (w && (w->style & WS_GROUP)) break;
    --start;
  }
  // Starts one past the group's first control, whose own WS_GROUP would otherwise end the group at
  // once. With WS_GROUP on 0 and 3 of five controls, control 2 gives 0 to 3 and control 4 gives 3
  // to 5.
  int stop = start + 1;
  while (stop < static_cast<int>(controls.size())) {
    Window* w = Find(controls[static_cast<std::size_t>(stop)]);
    if (w && (w->style & WS_GROUP)) break;
    ++stop;
  }
  *first = start;
  *end = stop;
}

// Radio groups are entered at their checked button when there is one.
HWND CheckedInGroup(const std::vector<HWND>& controls, HWND h) {
  Window* w = Find(h);
  // Anything but a radio button is returned as it came, so callers may pass whatever control they
  // found.
  if (w == nullptr || !IsRadioButton(*w)) return h;
  int first = 0, end = 0;
  GroupBounds(controls, IndexOf(controls, h), &first, &end);
  for (int i = first; i < end; ++i) {
    Window* c = Find(controls[static_cast<std::size_t>(i)]);
    if (c && Usable(*c) && IsRadioButton(*c) && SendMessage(c->handle, BM_GETCHECK, 0, 0)) return c->handle;
  }
  return h;
}

void FocusControl(HWND control) {
  SetFocus(control);
  // A control that reports DLGC_HASSETSEL gets a selection from 0 to 0xFFFF, meant to cover its
  // whole text, so that typing replaces it.
  if (SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
    SendMessage(control, EM_SETSEL, 0, MAKELONG(0, 0xFFFF));
}

void ClickControl(HWND control) {
  Window* w = Find(control);
  if (w == nullptr) return;
  // A push button has no check state to update, so its parent is told directly.
  if (IsPushButton(*w)) {
    NotifyParent(control, BN_CLICKED);
    return;
  }
  // Other buttons get a Space key, so that ButtonProc runs Click and the automatic kinds change
  // their mark before the parent hears of it.
  SendMessage(control, WM_KEYDOWN, VK_SPACE, 0);
}

// Gives 0 when the focus is outside the dialog or on the dialog window itself, so a result other
// than 0 is a window inside it.
HWND FocusInDialog(HWND dialog) {
  const HWND focus = Sys().focus;
  return (focus != dialog && IsDescendant(dialog, focus)) ? focus : 0;
}

void MoveTab(HWND dialog, bool backwards) {
  const std::vector<HWND> controls = Controls(dialog);
  const int n = static_cast<int>(controls.size());
  if (n == 0) return;
  const int current = IndexOf(controls, FocusInDialog(dialog));
  int from = current;
  // Going back from a radio button leaves its whole group, whose one tab stop
  // may lie before it; any other control goes to the tab stop before it.
  Window* focused = current >= 0 ? Find(controls[static_cast<std::size_t>(current)]) : nullptr;
  // With radio buttons 3 to 5, the tab stop on 3 and the focus on a checked 5, a search back from
  // 5 would find 3, and CheckedInGroup would lead back to 5. Starting at 3 looks at 2 first.
  if (backwards && focused != nullptr && IsRadioButton(*focused)) {
    int first = 0, end = 0;
    GroupBounds(controls, current, &first, &end);
    from = first;
  }
  // Running k up to n ends on the starting control itself, so a lone tab stop is found again.
  for (int k = 1; k <= n; ++k) {
    // With five controls, forwards from 4 gives (4 + 1 + 5) % 5 = 0 and backwards from 0 gives (0
    // - 1 + 10) % 5 = 4. Without a focus, the search starts at the first control going forwards
    // and at the last going back. The added n or 2 * n keeps the remainder from going negative.
    const int i = backwards ? ((from < 0 ? 0 : from) - k + 2 * n) % n : ((from < 0 ? -1 : from) + k + n) % n;
    Window* w = Find(controls[static_cast<std::size_t>(i)]);
    if (w == nullptr || !Usable(*w) || !(w->style & WS_TABSTOP)) continue;
    FocusControl(CheckedInGroup(controls, w->handle));
    return;
  }
}

void MoveInGroup(HWND dialog, bool forward) {
  const std::vector<HWND> controls = Controls(dialog);
  const int current = IndexOf(controls, FocusInDialog(dialog));
  if (current < 0) return;
  int first = 0, end = 0;
  GroupBounds(controls, current, &first, &end);
  const int size = end - first;
  // Stops short of size, so the focused control is never its own target and a group of one does
  // nothing.
  for (int k = 1; k < size; ++k) {
    // For a group of three starting at 2, forwards from 4 gives 2 + (2 + 1 + 3) % 3 = 2, and
    // backwards from 2 gives 2 + (0 - 1 + 3) % 3 = 4.
    const int i = first + ((current - first) + (forward ? k : -k) + size) % size;
    Window* w = Find(controls[static_cast<std::size_t>(i)]);
    if (w == nullptr || !Usable(*w) || IsStaticLike(*w)) continue;
    FocusControl(w->handle);
    // Arrows in a radio group also click the button they land on.
    if (Window* again = Find(controls[static_cast<std::size_t>(i)]); again && IsRadioButton(*again))
      ClickControl(again->handle);
    return;
  }
}

void PressDefault(HWND dialog) {
  const HWND focus = FocusInDialog(dialog);
  // A focused push button wins over the default one, so Enter presses the button the user is on.
  if (Window* f = Find(focus); f && IsPushButton(*f) && Usable(*f)) {
    ClickControl(focus);
    return;
  }
  for (HWND c : Controls(dialog)) {
    Window* w = Find(c);
    if (w == nullptr || !IsClass(*w, "BUTTON") || (w->style & 0x0F) != BS_DEFPUSHBUTTON) continue;
    // A default button that is hidden or disabled ends the search with a beep; IDOK is not sent in
    // its place.
    if (!Usable(*w)) {
      MessageBeep(0);
      return;
    }
    ClickControl(c);
    return;
  }
  // Without a default button the dialog still gets IDOK, even when it has no such control.
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(IDOK), MAKELONG(GetDlgItem(dialog, IDOK), BN_CLICKED));
}

// The control a mnemonic of controls[i] leads to: the control itself, or for a
// static text or group box the first usable control after it; 0 for none.
HWND MnemonicTarget(const std::vector<HWND>& controls, std::size_t i) {
  Window* w = Find(controls[i]);
  if (w == nullptr) return 0;
  // A disabled or hidden control gives 0, and its label does not pass the mnemonic on to a
  // neighbour.
  if (!IsStaticLike(*w)) return Usable(*w) ? w->handle : 0;
  for (std::size_t k = i + 1; k < controls.size(); ++k) {
    Window* next = Find(controls[k]);
    if (next == nullptr || !Usable(*next) || IsStaticLike(*next)) continue;
    return CheckedInGroup(controls, next->handle);
  }
  return 0;
}

// Moves to (or presses) the control whose label has this mnemonic. When
// several labels have it, each press moves on to the next of them, after the
// focus and round again, and presses nothing: the user goes on with Enter or
// Space.
bool DialogMnemonic(HWND dialog, char32_t letter) {
  letter = ToUpper(letter);
  const std::vector<HWND> controls = Controls(dialog);
  std::vector<std::size_t> labelled;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    Window* w = Find(controls[i]);
    // Visibility alone is tested here. A disabled control still claims its letter, which then
    // leads nowhere.
    if (w != nullptr && (w->style & WS_VISIBLE) && Mnemonic(w->text) == letter) labelled.push_back(i);
  }
  // False lets the caller dispatch the key to the focused window as usual.
  if (labelled.empty()) return false;
  if (labelled.size() > 1) {
    // Without a focus this is -1, so the first label is picked. With labels at 1, 4 and 7, focus 4
    // picks 7, and focus 7 finds none beyond it and keeps 1.
    const int focus = IndexOf(controls, FocusInDialog(dialog));
    std::size_t pick = labelled.front();
    for (std::size_t i : labelled) {
      if (static_cast<int>(i) > focus) {
        pick = i;
        break;
      }
    }
    // The focus may sit on a control a label leads to rather than on the label.
    for (std::size_t n = 0; n < labelled.size(); ++n) {
      // Labels that lead nowhere, or to the control that already has the focus, are passed over.
      // The loop makes one round at most, and the letter counts as used even if nothing moved.
      const HWND target = MnemonicTarget(controls, pick);
      if (target != 0 && target != FocusInDialog(dialog)) {
        FocusControl(target);
        return true;
      }
      const auto at = std::find(labelled.begin(), labelled.end(), pick);
      pick = (at + 1 == labelled.end()) ? labelled.front() : *(at + 1);
    }
    return true;
  }
  const std::size_t i = labelled.front();
  Window* w = Find(controls[i]);
  const HWND target = MnemonicTarget(controls, i);
  if (target == 0) return true;
  FocusControl(target);
  // Only a button that bears the mnemonic itself is clicked; one reached through a static text or
  // group box just gets the focus.
  if (!IsStaticLike(*w) && IsClass(*w, "BUTTON")) ClickControl(target);
  return true;
}

bool HandleDialogKey(HWND dialog, const MSG& msg) {
  const HWND focus = FocusInDialog(dialog);
  Window* f = Find(focus);
  // The focused control is asked first, with the key and its message, and may claim keys for
  // itself. False then makes IsDialogMessage dispatch the key to it.
  const LRESULT code = f ? SendMessage(focus, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg)) : 0;
  if (code & DLGC_WANTALLKEYS) return false;
  // A window procedure other than the class's own marks a subclassed control.
  const bool subclassed = f && f->proc != f->classProc;
  switch (msg.wParam) {
    case VK_TAB:
      if (code & DLGC_WANTTAB) return false;
      MoveTab(dialog, (msg.lParam & kKeyShiftFlag) != 0);
      return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      if (code & DLGC_WANTARROWS) return false;
      // Right and Down go forwards, Left and Up back. The key is used up even when the group has
      // nowhere to go.
      MoveInGroup(dialog, msg.wParam == VK_RIGHT || msg.wParam == VK_DOWN);
      return true;
    case VK_RETURN:
      // A subclassed control has asked to see the keys its own way.
      if (subclassed) return false;
      PressDefault(dialog);
      return true;
    case VK_ESCAPE:
      // Escape acts as a click on Cancel, whether or not the dialog has that button.
      SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(IDCANCEL),
                  MAKELONG(GetDlgItem(dialog, IDCANCEL), BN_CLICKED));
      return true;
    default: return false;
  }
}

bool HandleDialogChar(HWND dialog, const MSG& msg) {
  const HWND focus = FocusInDialog(dialog);
  const LRESULT code = focus ? SendMessage(focus, WM_GETDLGCODE, msg.wParam, 0) : 0;
  // A control that takes characters keeps them, so a bare letter works as a mnemonic only while
  // the focus is on something like a button.
  if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) return false;
  const auto byte = static_cast<unsigned char>(msg.wParam & 0xFF);
  // Lets 0x21 to 0x7E through as mnemonics; Space and control characters go on to the control.
  if (byte <= 0x20 || byte >= 0x7F) return false;
  return DialogMnemonic(dialog, byte);
}

}  // namespace

// Looks at the style bits of the controls, not of the dialog, so it works while the dialog is
// still hidden. A result of 0 means that no control can take the focus by Tab.
HWND FirstTabStop(HWND dialog) {
  for (HWND c : Controls(dialog))
    if (Window* w = Find(c); w && Usable(*w) && (w->style & WS_TABSTOP)) return c;
  return 0;
}

void DrawDialogFrame(const Window& w) {
  RECT client;
  GetClientRect(w.handle, &client);
  // WS_CAPTION is made of two bits, the border and the dialog frame. Both must be set, or a plain
  // border would pass for a caption.
  const bool caption = (w.style & WS_CAPTION) == WS_CAPTION;
  if (!HasFrame(w)) return;
  DrawBox(w, client, !caption && (w.style & WS_DLGFRAME), kAttrNone);
  if (caption && !w.text.empty()) {
    const int width = client.right;
    // The 4 columns kept back are the two corners and a blank on each side of the title.
    const int textWidth = std::min(LabelWidth(w.text), std::max(width - 4, 0));
    // With width 20 and a title of 6, x is 6: a blank at 6, the title at 7 to 12 and a blank at
    // 13.
    const int x = (width - textWidth - 2) / 2;
    PutClientCell(w, x, 0, Cell{U' '});
    PutClientText(w, x + 1, 0, w.text, kAttrBold, textWidth);
    PutClientCell(w, x + 1 + textWidth, 0, Cell{U' '});
  }
}

LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  if (w == nullptr) return 0;
  // The dialog's own procedure sees each message first, and a non-zero answer ends the matter.
  // CreateDialogFrom calls it directly for WM_INITDIALOG, so that message is left out here.
  if (w->dlgProc != nullptr && message != WM_INITDIALOG) {
    const BOOL handled = w->dlgProc(hwnd, message, wParam, lParam);
    if (handled) return handled;
    // The procedure may have destroyed the dialog, which would leave w dangling.
    if ((w = Find(hwnd)) == nullptr) return 0;
  }
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      DrawDialogFrame(*w);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ACTIVATE:
      if (wParam != WA_INACTIVE && FocusInDialog(hwnd) == 0) {
        // Goes back to the control that last had the focus if it still belongs to the dialog,
        // otherwise to the first tab stop.
        HWND target = IsDescendant(hwnd, w->focusSave) && w->focusSave != hwnd ? w->focusSave : FirstTabStop(hwnd);
        if (target != 0) FocusControl(target);
      }
      return 0;
    case WM_SETFOCUS:
      // The dialog window passes the focus on to its saved control. The test against hwnd keeps it
      // from passing the focus to itself.
      if (Sys().focus == hwnd && IsDescendant(hwnd, w->focusSave) && w->focusSave != hwnd) SetFocus(w->focusSave);
      return 0;
    case WM_CLOSE:
      // Closing only posts a Cancel command, so the dialog procedure decides whether the dialog
      // ends.
      PostInternal(hwnd, WM_COMMAND, static_cast<WPARAM>(IDCANCEL), MAKELONG(GetDlgItem(hwnd, IDCANCEL), 0));
      return 0;
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

HWND CreateDialogFrom(const DialogTemplate& t, HWND owner, DLGPROC proc, bool modal, LPARAM initParam) {
  EnsureInitialised();
  System& s = Sys();
  int ownerLeft = 0, ownerTop = 0;
  if (Window* o = Find(owner)) {
    const RECT c = ClientRectOnScreen(*o);
    ownerLeft = c.left;
    ownerTop = c.top;
  }
  const DialogLayout layout = LayoutDialog(t, ownerLeft, ownerTop, s.screen.cols, s.screen.rows);
  const RECT& r = layout.dialog;
  // Created without WS_VISIBLE whatever the template says, so nothing shows before the controls
  // exist and WM_INITDIALOG has run.
  const HWND dialog = CreateWindow(
      kDialogClass, t.caption ? t.caption : "", (t.style | WS_POPUP) & ~WS_VISIBLE & ~WS_CHILD, r.left, r.top,
      static_cast<std::int16_t>(r.right - r.left), static_cast<std::int16_t>(r.bottom - r.top), owner, 0, 0, nullptr);
  Window* d = Find(dialog);
  if (d == nullptr) return 0;
  d->isDialog = true;
  d->modal = modal;
  // The layout's rectangles match the items by index, and the order of creation is the order in
  // which Tab and the arrows look for controls.
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    const DialogItemTemplate& item = t.items[i];
    const RECT& c = layout.controls[i];
    CreateWindow(item.className, item.text ? item.text : "", (item.style | WS_CHILD) & ~WS_POPUP, c.left, c.top,
                 static_cast<std::int16_t>(c.right - c.left), static_cast<std::int16_t>(c.bottom - c.top), dialog,
                 static_cast<HMENU>(item.id), 0, nullptr);
  }
  if ((d = Find(dialog)) == nullptr) return 0;
  // Set only after the controls are made, so the procedure gets no messages from their creation
  // before its WM_INITDIALOG.
  d->dlgProc = proc;
  BOOL setFocus = TRUE;
  // A procedure that has set the focus itself returns FALSE, and the first tab stop is then left
  // alone.
  if (proc) setFocus = proc(dialog, WM_INITDIALOG, FirstTabStop(dialog), initParam);
  if (Find(dialog) == nullptr) return 0;
  if (setFocus) {
    if (HWND first = FirstTabStop(dialog)) FocusControl(first);
  }
  return dialog;
}

// Runs the nested message loop of a modal dialog until it has ended; returns
// its result. The owner stays disabled meanwhile.
std::int16_t RunModal(HWND dialog) {
  System& s = Sys();
  ShowWindow(dialog, SW_SHOW);
  ++s.modalDepth;
  for (;;) {
    Window* w = Find(dialog);
    // Tested before a message is taken, so a dialog already ended during WM_INITDIALOG returns at
    // once.
    if (w == nullptr || w->ended) break;
    MSG msg;
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The program is ending: leave the dialog and let the outer loop see it.
        PostQuitMessage(static_cast<std::int16_t>(msg.wParam));
        break;
      }
      if (!IsDialogMessage(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
      }
      continue;
    }
    // A backend that reports Starved ends the loop here instead of waiting for input, and the
    // result is then -1.
    if (s.backend && s.backend->Starved()) {
      ++s.starvedLoops;
      break;
    }
    WaitForInput(-1);
  }
  --s.modalDepth;
  Window* w = Find(dialog);
  const std::int16_t result = (w && w->ended) ? w->result : static_cast<std::int16_t>(-1);
  if (w) {
    // A loop left early has not been through EndDialog, which must still run to enable the owner
    // before the window is destroyed.
    if (!w->ended) EndDialog(dialog, -1);
    DestroyWindow(dialog);
  }
  return result;
}

}  // namespace platform::win

namespace platform {

using namespace platform::win;

std::int16_t DialogBox(HINSTANCE, const char* templateName, HWND owner, DLGPROC proc) {
  const DialogTemplate* t = FindDialogTemplate(templateName);
  if (t == nullptr) return -1;
  const HWND ownerTop = TopLevelOf(owner);
  Window* o = Find(ownerTop);
  // Remembers whether this call disabled the owner. One that was disabled before, as under another
  // dialog, must stay so afterwards.
  const bool disableOwner = o && !(o->style & WS_DISABLED);
  if (disableOwner) EnableWindow(ownerTop, FALSE);
  const HWND dialog = CreateDialogFrom(*t, owner, proc, true, 0);
  if (dialog == 0) {
    if (disableOwner) EnableWindow(ownerTop, TRUE);
    return -1;
  }
  // EndDialog gives the owner back its input as soon as it is called.
  if (Window* d = Find(dialog)) d->modal = disableOwner;
  return RunModal(dialog);
}

HWND CreateDialog(HINSTANCE, const char* templateName, HWND owner, DLGPROC proc) {
  const DialogTemplate* t = FindDialogTemplate(templateName);
  if (t == nullptr) return 0;
  // Taken before the dialog exists, since creating it may move the focus.
  const HWND previousFocus = Sys().focus;
  const HWND dialog = CreateDialogFrom(*t, owner, proc, false, 0);
  if (dialog == 0) return 0;
  if (t->style & WS_VISIBLE) {
    if (FirstTabStop(dialog) == 0) {
      // A dialog that takes no input (a status display) does not take the
      // focus from the window the user is typing into.
      Window* w = Find(dialog);
      // Sets the visible bit directly instead of calling ShowWindow, then rebuilds the owner map
      // to take in the change.
      w->style |= WS_VISIBLE;
      RebuildOwnerMap();
      if (previousFocus && Find(previousFocus)) SetFocus(previousFocus);
    } else {
      ShowWindow(dialog, SW_SHOW);
    }
  }
  return dialog;
}

void EndDialog(HWND dialog, std::int16_t result) {
  Window* w = Find(dialog);
  if (w == nullptr || !w->isDialog) return;
  // Only marks and hides the dialog. RunModal sees the flag and destroys the window; a modeless
  // dialog stays until its program destroys it.
  w->ended = true;
  w->result = result;
  // Done before hiding, so the owner can already take input when the dialog goes away.
  if (w->modal && w->owner) EnableWindow(w->owner, TRUE);
  ShowWindow(dialog, SW_HIDE);
}

BOOL IsDialogMessage(HWND dialog, MSG* msg) {
  if (msg == nullptr || Find(dialog) == nullptr) return FALSE;
  // On FALSE the caller must translate and dispatch the message itself; on TRUE it must not, as
  // that has been done or the key was used.
  if (msg->hwnd != dialog && !IsDescendant(dialog, msg->hwnd)) return FALSE;
  switch (msg->message) {
    case WM_KEYDOWN:
      if (HandleDialogKey(dialog, *msg)) return TRUE;
      break;
    case WM_CHAR:
      if (HandleDialogChar(dialog, *msg)) return TRUE;
      break;
    case WM_SYSCHAR:
      // Alt with a letter does not ask the focused control, so it works from an edit field too.
      if (DialogMnemonic(dialog, static_cast<char32_t>(msg->wParam))) return TRUE;
      break;
    default: break;
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

void SetDlgItemText(HWND dialog, std::int16_t id, const char* text) { SetWindowText(GetDlgItem(dialog, id), text); }

std::int16_t GetDlgItemText(HWND dialog, std::int16_t id, char* buffer, std::int16_t maxCount) {
  const HWND item = GetDlgItem(dialog, id);
  if (item == 0) {
    if (buffer && maxCount > 0) buffer[0] = '\0';
    return 0;
  }
  return GetWindowText(item, buffer, maxCount);
}

void SetDlgItemInt(HWND dialog, std::int16_t id, UINT value, BOOL isSigned) {
  char text[16];
  // Takes the low 16 bits as a signed number: 65535 is written as "-1" here and as "65535" below.
  if (isSigned)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<std::int16_t>(value)));
  else
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  SetDlgItemText(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, std::int16_t id, BOOL* translated, BOOL isSigned) {
  // Cleared first, so that every early return reports failure; the 0 it returns could also be a
  // real value.
  if (translated) *translated = FALSE;
  char text[64];
  GetDlgItemText(dialog, id, text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (isSigned && *p == '-') {
    negative = true;
    ++p;
  }
  // Refuses an empty field, a lone "-" and, when unsigned, a minus sign.
  if (*p < '0' || *p > '9') return 0;
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    // Stops long before value could overflow, however many digits follow; the exact limits are
    // checked below.
    if (value > 70000) return 0;
    ++p;
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return 0;
  if (negative) value = -value;
  // "-32768" passes only as signed and "40000" only as unsigned.
  if (isSigned ? (value < -32768 || value > 32767) : value > 65535) return 0;
  if (translated) *translated = TRUE;
  return static_cast<UINT>(value);
}

LRESULT SendDlgItemMessage(HWND dialog, std::int16_t id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

}  // namespace platform
