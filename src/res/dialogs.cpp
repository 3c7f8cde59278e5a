// The dialog templates. Rectangles are in dialog units (x, y, width, height).
#include "res/dialogs.h"

#include <iterator>

#include "res/controls.h"
#include "res/ids.h"

namespace kestrel::res {

using namespace platform;

namespace {

// Goes with a title text in kDialogs; the rows that use kFramed have no caption to show one and
// pass nullptr.
constexpr DWORD kCaptioned = WS_POPUP | WS_CAPTION;
constexpr DWORD kFramed = WS_POPUP | WS_DLGFRAME;
// A group runs on to the next control that has the bit, so in Modem Setup each one holds a single
// label and its field.
constexpr DWORD kLeftLabel = kGroup;  // labels of edit fields each start a group

// ---- About ----------------------------------------------------------------------
constexpr DialogItemTemplate kAbout[] = {
    Static(112, "Tamarack Communication Program", SS_CENTER, 0, 0, 20, 152, 13),
    // A static is one line: 19 cells at this width.
    Static(111, "Kestrel for Linux", SS_CENTER, 0, 35, 52, 77, 21),
    Button(IDOK, "OK", BS_DEFPUSHBUTTON, kTab, 64, 90, 24, 14),
};

// ---- Communications Parameters ----------------------------------------------------
constexpr DialogItemTemplate kSetComParms[] = {
    GroupBox(100, "&Baud Rate", 15, 19, 48, 98),
    // Nine rates a row apart, fastest at the top; the four fast ones come
    // last in the group, so that the arrow keys go down from 9600 to 300 and
    // on from the top.
    Radio(kBaud9600Button, "9600", kGroup | kTab, 22, 64, 34, 8),
    Radio(kBaud4800Button, "4800", 0, 22, 72, 34, 8),
    Radio(kBaud2400Button, "2400", 0, 22, 80, 34, 8),
    Radio(kBaud1200Button, "1200", 0, 22, 88, 34, 8),
    Radio(kBaud300Button, "300", 0, 22, 96, 34, 8),
    Radio(kBaud115200Button, "115200", 0, 22, 32, 34, 8),
    Radio(kBaud57600Button, "57600", 0, 22, 40, 34, 8),
    Radio(kBaud38400Button, "38400", 0, 22, 48, 34, 8),
    Radio(kBaud19200Button, "19200", 0, 22, 56, 34, 8),
    GroupBox(110, "&Data Bits", 73, 19, 48, 98),
    Radio(kDataBits8Button, "8 Bits", kGroup | kTab, 80, 32, 37, 12),
    Radio(kDataBits7Button, "7 Bits", 0, 80, 48, 37, 12),
    Radio(kDataBits6Button, "6 Bits", 0, 80, 64, 37, 12),
    Radio(kDataBits5Button, "5 Bits", 0, 80, 80, 37, 12),
    Radio(kDataBits4Button, "4 Bits", 0, 80, 96, 37, 12),
    GroupBox(120, "P&arity", 128, 19, 48, 97),
    Radio(kParityNoneButton, "None", kGroup | kTab, 133, 32, 28, 12),
    Radio(kParityEvenButton, "Even", 0, 133, 48, 28, 12),
    Radio(kParityOddButton, "Odd", 0, 133, 64, 28, 12),
    Radio(kParityMarkButton, "Mark", 0, 133, 80, 28, 12),
    Radio(kParitySpaceButton, "Space", 0, 133, 96, 31, 12),
    GroupBox(150, "S&topBits", 182, 18, 56, 30),
    Radio(kOneStopBit, "1", kGroup | kTab, 186, 31, 22, 12),
    Radio(kTwoStopBits, "2", 0, 208, 32, 22, 12),
    GroupBox(140, "&Echo", 182, 54, 56, 30),
    Radio(kEchoOn, "On", kGroup | kTab, 186, 66, 21, 12),
    Radio(kEchoOff, "Off", 0, 208, 67, 22, 12),
    GroupBox(130, "&Xon", 182, 90, 56, 30),
    Radio(kXonXoffOn, "On", kGroup | kTab, 190, 103, 18, 12),
    Radio(kXonXoffOff, "Off", 0, 212, 103, 23, 12),
    Button(IDOK, "&OK", BS_DEFPUSHBUTTON, kGroup | kTab, 15, 137, 29, 15),
    Button(IDCANCEL, " &Cancel ", BS_PUSHBUTTON, kGroup | kTab, 52, 137, 31, 15),
};

// ---- Modem Setup ------------------------------------------------------------------
constexpr DWORD kModemEdit = WS_BORDER | kTab;  // no ES_AUTOHSCROLL: bounded by the width
// Order matters here: the mnemonic of a static moves the focus to the next control that can take
// it, so each label stands directly before its field. Rows are 14 units apart (6, 20, 34 up to
// 146). Without the ampersand every label is 22 characters long, filled up with dots, so a changed
// text needs its dots recounted. A character is four horizontal units wide, so the two delay
// fields of 16 units hold four characters at most, while the fields of 172 units hold up to 43.
constexpr DialogItemTemplate kSetModemParms[] = {
    Static(168, "&Modem Init String.....", SS_LEFT, kLeftLabel, 12, 6, 89, 11),
    Edit(kInitStringField, kModemEdit, 102, 6, 172, 11),
    Static(160, "&Dialing Command.......", SS_LEFT, kLeftLabel, 12, 20, 89, 11),
    Edit(kDialCommandField, kModemEdit, 102, 20, 172, 11),
    Static(161, "Dialing Command &Suffix", SS_LEFT, kLeftLabel, 12, 34, 89, 11),
    Edit(kDialSuffixField, kModemEdit, 102, 34, 172, 11),
    Static(162, "&Connect String........", SS_LEFT, kLeftLabel, 12, 48, 89, 11),
    Edit(kConnectStringField, kModemEdit, 102, 48, 172, 11),
    Static(163, "No Connect String &1...", SS_LEFT, kLeftLabel, 12, 62, 89, 11),
    Edit(kNoConnect1Field, kModemEdit, 102, 62, 172, 11),
    Static(164, "No Connect String &2...", SS_LEFT, kLeftLabel, 12, 76, 89, 11),
    Edit(kNoConnect2Field, kModemEdit, 102, 76, 172, 11),
    Static(165, "No Connect String &3...", SS_LEFT, kLeftLabel, 12, 90, 89, 11),
    Edit(kNoConnect3Field, kModemEdit, 102, 90, 172, 11),
    Static(166, "No Connect String &4...", SS_LEFT, kLeftLabel, 12, 104, 89, 11),
    Edit(kNoConnect4Field, kModemEdit, 102, 104, 172, 11),
    Static(167, "&Hangup String.........", SS_LEFT, kLeftLabel, 12, 118, 89, 11),
    Edit(kHangupStringField, kModemEdit, 102, 118, 172, 11),
    Static(170, "Redial &Timeout Delay..", SS_LEFT, kLeftLabel, 12, 132, 89, 11),
    Edit(kRedialTimeoutId, kModemEdit, 102, 132, 16, 11),
    Static(169, "Redial &Pause Delay....", SS_LEFT, kLeftLabel, 12, 146, 89, 11),
    Edit(kRedialPauseId, kModemEdit, 102, 146, 16, 11),
    GroupBox(182, "Com&port", 220, 132, 54, 30),
    Radio(kPort1Button, "1", kGroup | kTab, 226, 142, 18, 12),
    Radio(kPort2Button, "2", 0, 251, 142, 18, 12),
    Button(IDOK, "&OK", BS_DEFPUSHBUTTON, kGroup | kTab, 135, 168, 31, 14),
    Button(IDCANCEL, "&Cancel", BS_PUSHBUTTON, kGroup | kTab, 216, 168, 31, 14),
};

// ---- Macro Setup ------------------------------------------------------------------
constexpr std::int16_t MacroRowY(int n) { return static_cast<std::int16_t>(10 + 15 * (n - 1)); }
// Expands to two array elements, the label and its field, without a trailing comma. The argument
// must be a plain digit, because #n also pastes it into the label, where it becomes the mnemonic.
// For n = 1 the label id is 271, the field id kMacroFirstId and y is 10; for n = 9 they are 279,
// kMacroFirstId + 8 and 10 + 15 * 8 = 130. The field ids therefore run without a gap, and the
// eight ids after kMacroFirstId must stay free for them.
#define KESTREL_MACRO_ROW(n)                                              \
  Static(270 + n, "F&" #n, SS_LEFT, kLeftLabel, 6, MacroRowY(n), 60, 12), \
      Edit(kMacroFirstId + n - 1, WS_BORDER | kTab, 36, MacroRowY(n), 250, 12)
// The rows must stay in ascending order, since the tab order follows the order of the array. The
// last row ends at 130 + 12 = 142, above the buttons at 160; a tenth row at y = 145 would reach
// down to 157.
constexpr DialogItemTemplate kMacroSetup[] = {
    KESTREL_MACRO_ROW(1),
    KESTREL_MACRO_ROW(2),
    KESTREL_MACRO_ROW(3),
    KESTREL_MACRO_ROW(4),
    KESTREL_MACRO_ROW(5),
    KESTREL_MACRO_ROW(6),
    KESTREL_MACRO_ROW(7),
    KESTREL_MACRO_ROW(8),
    KESTREL_MACRO_ROW(9),
    Button(IDOK, "&OK", BS_DEFPUSHBUTTON, kTab, 74, 160, 40, 14),
    Button(kMacroSaveButton, "&Save", BS_PUSHBUTTON, kTab, 145, 160, 39, 14),
    Button(IDCANCEL, "&Cancel", BS_PUSHBUTTON, kTab, 210, 160, 38, 14),
};
#undef KESTREL_MACRO_ROW

// ---- Phone Number Directory --------------------------------------------------------
constexpr DWORD kDirControl = kGroup | kTab;
// Every control here is a group of its own with a tab stop, so Tab visits each one and the arrow
// keys do not walk from button to button. The list has LBS_NOTIFY, so the dialog hears of
// selections and double clicks, but no LBS_SORT: entries added at the end keep the order in which
// they were added.
constexpr DialogItemTemplate kDialDir[] = {
    ListBox(kDirectoryList, LBS_NOTIFY | kDirControl, 3, 5, 248, 146),
    Button(kDirDial, "&Dial", BS_DEFPUSHBUTTON, kDirControl, 262, 12, 30, 14),
    Button(kDirRedial, "&Redial", BS_PUSHBUTTON, kDirControl, 262, 36, 30, 14),
    Button(kDirSave, "&Save", BS_PUSHBUTTON, kDirControl, 262, 60, 30, 14),
    Button(kDirEdit, "&Edit", BS_PUSHBUTTON, kDirControl, 262, 84, 30, 14),
    Button(kDirDelete, "D&elete", BS_PUSHBUTTON, kDirControl, 262, 108, 30, 14),
    Button(kDirCancel, "&Cancel", BS_PUSHBUTTON, kDirControl, 262, 132, 30, 14),
};

// ---- Add/Change Communications Parameters ----------------------------------------------
constexpr DWORD kEntryEdit = WS_BORDER | kGroup | kTab;
// After the two labels and two fields this repeats the controls of kSetComParms with the same ids,
// moved right by 1 and down by about 30 units: the 9600 button goes from (22, 64) to (23, 94). Ids
// need to be distinct only within one template, and sharing them lets the same code read or set
// the buttons of either dialog. A rate or option added to one template has to be added to the
// other if that is to stay so.
constexpr DialogItemTemplate kSetDialComParms[] = {
    Static(200, "&Service", SS_LEFT, 0, 16, 11, 48, 9),
    Static(201, "&Phone Number", SS_LEFT, 0, 16, 27, 48, 9),
    Edit(kEntryServiceField, kEntryEdit, 70, 11, 96, 12),
    Edit(kEntryPhoneField, kEntryEdit, 70, 26, 76, 12),
    GroupBox(100, "&Baud Rate", 16, 50, 48, 98),
    // As in SETCOMPARMS: nine rates a row apart, the fast ones last.
    Radio(kBaud9600Button, "9600", kGroup | kTab, 23, 94, 34, 8),
    Radio(kBaud4800Button, "4800", 0, 23, 102, 34, 8),
    Radio(kBaud2400Button, "2400", 0, 23, 110, 34, 8),
    Radio(kBaud1200Button, "1200", 0, 23, 118, 34, 8),
    Radio(kBaud300Button, "300", 0, 23, 126, 34, 8),
    Radio(kBaud115200Button, "115200", 0, 23, 62, 34, 8),
    Radio(kBaud57600Button, "57600", 0, 23, 70, 34, 8),
    Radio(kBaud38400Button, "38400", 0, 23, 78, 34, 8),
    Radio(kBaud19200Button, "19200", 0, 23, 86, 34, 8),
    GroupBox(110, "&Data Bits", 74, 48, 48, 98),
    Radio(kDataBits8Button, "8 Bits", kGroup | kTab, 81, 61, 37, 12),
    Radio(kDataBits7Button, "7 Bits", 0, 81, 77, 37, 12),
    Radio(kDataBits6Button, "6 Bits", 0, 81, 93, 37, 12),
    Radio(kDataBits5Button, "5 Bits", 0, 81, 109, 37, 12),
    Radio(kDataBits4Button, "4 Bits", 0, 81, 125, 37, 12),
    GroupBox(120, "P&arity", 129, 48, 48, 97),
    Radio(kParityNoneButton, "None", kGroup | kTab, 134, 61, 28, 12),
    Radio(kParityEvenButton, "Even", 0, 134, 77, 28, 12),
    Radio(kParityOddButton, "Odd", 0, 134, 93, 28, 12),
    Radio(kParityMarkButton, "Mark", 0, 134, 109, 28, 12),
    Radio(kParitySpaceButton, "Space", 0, 134, 125, 31, 12),
    GroupBox(150, "S&topBits", 183, 47, 56, 30),
    Radio(kOneStopBit, "1", kGroup | kTab, 187, 60, 22, 12),
    Radio(kTwoStopBits, "2", 0, 209, 61, 22, 12),
    GroupBox(140, "&Echo", 183, 83, 56, 30),
    Radio(kEchoOn, "On", kGroup | kTab, 187, 95, 21, 12),
    Radio(kEchoOff, "Off", 0, 209, 96, 22, 12),
    GroupBox(130, "&Xon/Xoff", 183, 119, 56, 30),
    Radio(kXonXoffOn, "On", kGroup | kTab, 191, 132, 18, 12),
    Radio(kXonXoffOff, "Off", 0, 213, 132, 23, 12),
    Button(IDOK, "&OK", BS_DEFPUSHBUTTON, kGroup | kTab, 16, 166, 29, 15),
    Button(IDCANCEL, " &Cancel ", BS_PUSHBUTTON, kGroup | kTab, 53, 166, 31, 15),
};

// ---- File Transfer Status ----------------------------------------------------------
// Labels are right-aligned statics; the value fields are borderless edit
// controls without tab stops (style 0x50000080), written by the engines.
constexpr DWORD kStatusLabel = 0x50000002;
// Like kStatusLabel this is the complete style word. StatusLabel() and StatusField() do not or in
// kChild, so the child and visible bits have to be part of the number, or the control would not
// show.
constexpr DWORD kStatusField = 0x50000080;
// Only the row varies: each label spans x from 4 to 86, which leaves 4 units before the fields
// that start at 90.
constexpr DialogItemTemplate StatusLabel(std::int16_t id, const char* text, std::int16_t y) {
  return {"STATIC", text, id, kStatusLabel, 4, y, 82, 12};
}
// The text starts out empty, and the id is how the code that reports progress finds the field, so
// it must be distinct within the template.
constexpr DialogItemTemplate StatusField(std::int16_t id, std::int16_t x, std::int16_t y, std::int16_t cx) {
  return {"EDIT", "", id, kStatusField, x, y, cx, 12};
}
// A label and its field are tied together only by an equal y, with rows 14 units apart from 8 to
// 134, so both must be moved together. The rows at 78 and 92 hold two narrow fields each: the
// transferred count spans 90 to 125 and the acknowledged count starts at 136. No control has a tab
// stop and there is no button, hence the hint about Esc at the bottom.
constexpr DialogItemTemplate kStatusWin[] = {
    StatusLabel(213, "Protocol:", 8),
    StatusLabel(214, "Filename:", 22),
    StatusLabel(215, "Bytes:", 36),
    StatusLabel(216, "Blockcheck:", 50),
    StatusLabel(217, "Transfer Time:", 64),
    StatusLabel(218, "Bytes Transferred:", 78),
    StatusLabel(219, "Blocks Transferred:", 92),
    StatusLabel(220, "Blocks In File:", 106),
    StatusLabel(221, "Error Count:", 120),
    StatusLabel(222, "Last Message:", 134),
    StatusField(kFieldProtocol, 90, 8, 74),
    StatusField(kFieldFilename, 90, 22, 74),
    StatusField(kFieldBytes, 90, 36, 74),
    StatusField(kFieldBlockcheck, 90, 50, 74),
    StatusField(kFieldTransferTime, 90, 64, 74),
    StatusField(kFieldBytesAcknowledged, 136, 78, 35),
    StatusField(kFieldBlocksAcknowledged, 136, 92, 35),
    StatusField(kFieldBytesTransferred, 90, 78, 35),
    StatusField(kFieldBlocksTransferred, 90, 92, 35),
    StatusField(kFieldBlocksInFile, 90, 106, 74),
    StatusField(kFieldErrorCount, 90, 120, 74),
    StatusField(kFieldLastMessage, 90, 134, 74),
    Static(kStatusCancelHint, "Esc cancels", SS_CENTER, 0, 4, 144, 162, 8),
};

// ---- File selection -----------------------------------------------------------------
constexpr DWORD kNameFieldStyle = WS_BORDER | ES_AUTOHSCROLL | kTab;
// With LBS_SORT the list places each new entry itself, so the position of an entry can change as
// others are added and is no lasting key to a file.
constexpr DWORD kFileListStyle = LBS_NOTIFY | LBS_SORT | kTab;

// The name field scrolls sideways (ES_AUTOHSCROLL), so a name may be longer than the 100 units
// shown. The directory static has a real id and an empty text because its content is known only at
// run time; the two fixed labels are never looked up and share -1. Send is IDOK and the default
// button, so Enter triggers it.
constexpr DialogItemTemplate kFileOpen[] = {
    Static(-1, "Send File &Name:", SS_LEFT, 0, 2, 4, 76, 10),
    Edit(kNameField, kNameFieldStyle, 2, 18, 100, 12),
    Static(-1, "&Files in", SS_LEFT, 0, 2, 40, 38, 10),
    Static(kDirectoryText, "", SS_LEFT, 0, 44, 40, 98, 12),
    ListBox(kFileList, kFileListStyle, 2, 54, 70, 58),
    Button(IDOK, "&Send", BS_DEFPUSHBUTTON, kTab, 88, 62, 50, 14),
    Button(IDCANCEL, "Cancel", BS_PUSHBUTTON, kTab, 88, 86, 50, 14),
};

// Unlike in kFileOpen, Send has an id of its own and there is no default button. By Win32 rules
// Enter then arrives as IDOK, so the dialog code can tell it from a click on Send. Both lists sort
// themselves, so neither keeps the order in which its entries were added.
constexpr DialogItemTemplate kFileMOpen[] = {
    Static(-1, "Send File &Name:", SS_LEFT, 0, 2, 4, 76, 10),
    Edit(kNameField, kNameFieldStyle, 2, 18, 100, 12),
    Static(-1, "&Files in", SS_LEFT, 0, 2, 40, 38, 10),
    Static(kDirectoryText, "", SS_LEFT, 0, 44, 40, 122, 12),
    ListBox(kFileList, kFileListStyle, 8, 54, 72, 90),
    ListBox(kPickList, kFileListStyle, 94, 54, 132, 90),
    Button(kMultiSendButton, "&Send", BS_PUSHBUTTON, kTab, 94, 156, 40, 14),
    Button(IDCANCEL, "&Cancel", BS_PUSHBUTTON, kTab, 154, 156, 40, 14),
};

// The prompt ends at 6 + 84 = 90, just where the directory text begins, so the two read as one
// line. A longer prompt needs the directory moved to the right.
constexpr DialogItemTemplate kFileSave[] = {
    Static(-1, "Receive File &Name As:", SS_LEFT, 0, 6, 4, 84, 12),
    Static(kDirectoryText, "", SS_LEFT, 0, 90, 4, 78, 12),
    Edit(kNameField, kNameFieldStyle, 6, 20, 104, 12),
    Button(IDOK, "OK", BS_DEFPUSHBUTTON, kTab, 124, 20, 50, 14),
    Button(IDCANCEL, "&Cancel", BS_PUSHBUTTON, kTab, 124, 36, 50, 14),
};

// ---- Zmodem ----------------------------------------------------------------------------
constexpr DialogItemTemplate kSetZmodem[] = {
    Button(kZmodemAutoStartBox, "&Auto-start downloads", BS_AUTOCHECKBOX, kGroup | kTab, 10, 8, 158, 12),
    Button(kZmodemResumeBox, "&Resume partial files", BS_AUTOCHECKBOX, kGroup | kTab, 10, 26, 158, 12),
    Button(IDOK, "&OK", BS_DEFPUSHBUTTON, kGroup | kTab, 10, 52, 29, 15),
    Button(IDCANCEL, " &Cancel ", BS_PUSHBUTTON, kGroup | kTab, 47, 52, 31, 15),
};

// No two controls of a template may share an id: GetDlgItem finds only the
// first. Statics that nothing refers to all have -1.
template <std::size_t N>
constexpr bool IdsAreDistinct(const DialogItemTemplate (&items)[N]) {
  // Compares each pair once, with j always after i. For the 37 controls of kSetDialComParms that
  // is 37 * 36 / 2 = 666 comparisons, all done by the compiler, so nothing is left to do at run
  // time.
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      // Testing only items[i] for -1 is enough: if items[j] is -1 and items[i] is not, the ids
      // differ anyway.
      if (items[i].id != -1 && items[i].id == items[j].id) return false;
    }
  }
  return true;
}
// A template is checked only if it is named in such an assertion, so a new one must be added by
// hand. Two equal ids then stop the build, instead of leaving the second control out of reach of
// GetDlgItem.
static_assert(IdsAreDistinct(kAbout) && IdsAreDistinct(kSetComParms) && IdsAreDistinct(kSetModemParms) &&
              IdsAreDistinct(kMacroSetup) && IdsAreDistinct(kDialDir) && IdsAreDistinct(kSetDialComParms) &&
              IdsAreDistinct(kStatusWin) && IdsAreDistinct(kFileOpen) && IdsAreDistinct(kFileMOpen) &&
              IdsAreDistinct(kFileSave));

// ---- Terminal ------------------------------------------------------------------------
constexpr DialogItemTemplate kSetTerminal[] = {
    GroupBox(300, "&Mode", 10, 8, 62, 46),
    Radio(kModeDumbButton, "Dumb", kGroup | kTab, 18, 20, 40, 12),
    Radio(kModeAnsiButton, "ANSI", 0, 18, 36, 40, 12),
    GroupBox(310, "C&haracter Set", 84, 8, 74, 46),
    Radio(kCp437Button, "CP437", kGroup | kTab, 92, 20, 48, 12),
    Radio(kUtf8Button, "UTF-8", 0, 92, 36, 48, 12),
    Button(IDOK, "&OK", BS_DEFPUSHBUTTON, kGroup | kTab, 10, 64, 29, 15),
    Button(IDCANCEL, " &Cancel ", BS_PUSHBUTTON, kGroup | kTab, 47, 64, 31, 15),
};

static_assert(IdsAreDistinct(kSetZmodem));

// These counts pin the size of the larger templates, so that a control dropped or doubled by
// mistake stops the build; a wanted change has to update the number too. Here 10 controls for the
// rates, 6 for data bits, 6 for parity, 3 each for stop bits, echo and Xon, and 2 buttons make 33.
static_assert(std::size(kSetComParms) == 33);
// Eleven pairs of label and field, the port frame with its two buttons, then OK and Cancel: 22 + 3
// + 2.
static_assert(std::size(kSetModemParms) == 27);
// Nine macro rows of two controls each and three buttons.
static_assert(std::size(kMacroSetup) == 21);
// The 33 controls of kSetComParms plus two labels and two fields.
static_assert(std::size(kSetDialComParms) == 37);
// Ten labels, twelve fields, as two of the rows have two, and the hint.
static_assert(std::size(kStatusWin) == 23);

}  // namespace

// Each row gives the template id, style, rectangle, title and controls. The control arrays have
// static storage, so a row can refer to them for the whole run. The compiler rejects more rows
// than kDialogCount but need not complain about fewer, so change the two together. The transfer
// status row spells out its own style: in Win32 terms it is kFramed plus WS_VISIBLE, which the
// other rows leave out. A dialog created without that bit stays hidden until it is shown, unless
// it is run as a modal one.
const platform::DialogTemplate kDialogs[kDialogCount] = {
    {kAboutTemplate, kFramed, 75, 50, 159, 142, nullptr, kAbout},
    {kSetComParmsTemplate, kCaptioned, 25, 56, 247, 157, "Communications Parameters", kSetComParms},
    {kSetModemParmsTemplate, kCaptioned, 5, 5, 290, 184, "Modem Setup", kSetModemParms},
    {kMacroSetupTemplate, kCaptioned, 5, 20, 300, 180, "Macro Setup", kMacroSetup},
    {kDialDirTemplate, kCaptioned, 9, 25, 301, 159, "Phone Number Directory", kDialDir},
    {kSetDialComParmsTemplate, kCaptioned, 24, 21, 247, 184, "Add/Change Communications Parameters", kSetDialComParms},
    {kStatusWinTemplate, static_cast<DWORD>(0x90400000), 104, 18, 170, 160, "File Transfer Status", kStatusWin},
    {kFileOpenTemplate, kFramed, 10, 10, 148, 116, nullptr, kFileOpen},
    {kFileMOpenTemplate, kFramed, 8, 10, 234, 182, nullptr, kFileMOpen},
    {kFileSaveTemplate, kFramed, 10, 10, 180, 54, nullptr, kFileSave},
    {kSetTerminalTemplate, kCaptioned, 40, 40, 168, 88, "Terminal", kSetTerminal},
    {kSetZmodemTemplate, kCaptioned, 40, 40, 178, 78, "Zmodem", kSetZmodem},
};

}  // namespace kestrel::res
