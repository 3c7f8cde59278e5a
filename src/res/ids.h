// The names by which the program and its resources know each other: the
// resources' names, the menu's command ids and the ids of the dialog controls
// that the program reads, writes or answers. The templates (dialogs.cpp,
// menu.cpp) and the code that loads and drives them both take them from here.
// Controls nothing refers to (labels, group boxes) keep their numbers in the
// templates alone.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kestrel {

// ---- Resource names ---------------------------------------------------------------
// Resources are looked up without regard to case; these are their spellings.
inline constexpr char kMenuName[] = "KESTREL";
inline constexpr char kIconName[] = "KESTREL";

inline constexpr char kAboutTemplate[] = "ABOUT";
inline constexpr char kSetComParmsTemplate[] = "SETCOMPARMS";
inline constexpr char kSetModemParmsTemplate[] = "SETMODEMPARMS";
inline constexpr char kMacroSetupTemplate[] = "MACROSETUP";
inline constexpr char kDialDirTemplate[] = "DIALDIR";
inline constexpr char kSetDialComParmsTemplate[] = "SETDIALCOMPARMS";
inline constexpr char kStatusWinTemplate[] = "STATUSWIN";
inline constexpr char kFileOpenTemplate[] = "FILEOPEN";
inline constexpr char kFileMOpenTemplate[] = "FILEMOPEN";
inline constexpr char kFileSaveTemplate[] = "FILESAVE";
inline constexpr char kSetTerminalTemplate[] = "SETTERMINAL";
inline constexpr char kSetZmodemTemplate[] = "SETZMODEM";

// ---- Menu commands ----------------------------------------------------------------
inline constexpr platform::UINT kCmdAbout = 1;
inline constexpr platform::UINT kCmdCommunication = 2;
inline constexpr platform::UINT kCmdModem = 3;
inline constexpr platform::UINT kCmdDialNumber = 4;
inline constexpr platform::UINT kCmdHangup = 5;
inline constexpr platform::UINT kCmdSaveConfiguration = 6;
inline constexpr platform::UINT kCmdKeyboardMacros = 7;
inline constexpr platform::UINT kCmdDownloadSealink = 9;
inline constexpr platform::UINT kCmdDownloadXmodem = 10;
inline constexpr platform::UINT kCmdUploadSealink = 11;
inline constexpr platform::UINT kCmdUploadXmodem = 12;
inline constexpr platform::UINT kCmdExit = 13;
// Commands beyond those: File > Capture..., Settings > Terminal..., Phone >
// Send Break, each the last of its popup.
inline constexpr platform::UINT kCmdCapture = 14;
inline constexpr platform::UINT kCmdTerminal = 15;
inline constexpr platform::UINT kCmdSendBreak = 16;
// ZMODEM and YMODEM, each after its popup's other items, and Settings >
// Zmodem... after the other settings.
inline constexpr platform::UINT kCmdDownloadZmodem = 20;
inline constexpr platform::UINT kCmdDownloadYmodem = 21;
inline constexpr platform::UINT kCmdUploadZmodem = 22;
inline constexpr platform::UINT kCmdUploadYmodem = 23;
inline constexpr platform::UINT kCmdZmodemSettings = 24;

// Every dialog's OK and Cancel buttons are IDOK (1) and IDCANCEL (2).

// ---- The line's radio groups: SETCOMPARMS and SETDIALCOMPARMS ----------------------
// CheckRadioButton sets each group over its id range, so a group's ids run on
// without a gap.
inline constexpr std::int16_t kBaud9600Button = 101;
inline constexpr std::int16_t kBaud4800Button = 102;
inline constexpr std::int16_t kBaud2400Button = 103;
inline constexpr std::int16_t kBaud1200Button = 104;
inline constexpr std::int16_t kBaud300Button = 105;
// The faster rates, after the group's first five so that its ids still run on.
inline constexpr std::int16_t kBaud19200Button = 106;
inline constexpr std::int16_t kBaud38400Button = 107;
inline constexpr std::int16_t kBaud57600Button = 108;
inline constexpr std::int16_t kBaud115200Button = 109;
inline constexpr std::int16_t kDataBits8Button = 111;
inline constexpr std::int16_t kDataBits7Button = 112;
inline constexpr std::int16_t kDataBits6Button = 113;
inline constexpr std::int16_t kDataBits5Button = 114;
inline constexpr std::int16_t kDataBits4Button = 115;
inline constexpr std::int16_t kParityNoneButton = 121;
inline constexpr std::int16_t kParityEvenButton = 122;
inline constexpr std::int16_t kParityOddButton = 123;
inline constexpr std::int16_t kParityMarkButton = 124;
inline constexpr std::int16_t kParitySpaceButton = 125;
inline constexpr std::int16_t kXonXoffOn = 131, kXonXoffOff = 132;
inline constexpr std::int16_t kEchoOn = 141, kEchoOff = 142;
inline constexpr std::int16_t kOneStopBit = 151, kTwoStopBits = 152;

// ---- SETMODEMPARMS ------------------------------------------------------------------
// The nine modem strings, in the order of the record's fields.
inline constexpr std::int16_t kInitStringField = 171;
inline constexpr std::int16_t kDialCommandField = 172;
inline constexpr std::int16_t kDialSuffixField = 173;
inline constexpr std::int16_t kConnectStringField = 174;
inline constexpr std::int16_t kNoConnect1Field = 175;
inline constexpr std::int16_t kNoConnect2Field = 176;
inline constexpr std::int16_t kNoConnect3Field = 177;
inline constexpr std::int16_t kNoConnect4Field = 178;
inline constexpr std::int16_t kHangupStringField = 179;
inline constexpr std::int16_t kModemStringFirstId = kInitStringField;
inline constexpr int kModemStringCount = 9;
static_assert(kHangupStringField == kModemStringFirstId + kModemStringCount - 1);
inline constexpr std::int16_t kRedialTimeoutId = 180;
inline constexpr std::int16_t kRedialPauseId = 181;
inline constexpr std::int16_t kPort1Button = 183;
inline constexpr std::int16_t kPort2Button = 184;

// ---- MACROSETUP ---------------------------------------------------------------------
inline constexpr std::int16_t kMacroSaveButton = 250;
inline constexpr std::int16_t kMacroFirstId = 251;  // 251..259: F1..F9

// ---- DIALDIR and SETDIALCOMPARMS ----------------------------------------------------
inline constexpr std::int16_t kDirectoryList = 190;
inline constexpr std::int16_t kDirSave = 191;
inline constexpr std::int16_t kDirDelete = 192;
inline constexpr std::int16_t kDirEdit = 193;
inline constexpr std::int16_t kDirDial = 194;
inline constexpr std::int16_t kDirCancel = 195;
inline constexpr std::int16_t kDirRedial = 197;
inline constexpr std::int16_t kEntryServiceField = 202;
inline constexpr std::int16_t kEntryPhoneField = 203;

// ---- FILEOPEN, FILEMOPEN and FILESAVE -----------------------------------------------
inline constexpr std::int16_t kNameField = 210;
inline constexpr std::int16_t kDirectoryText = 211;
inline constexpr std::int16_t kFileList = 212;
inline constexpr std::int16_t kPickList = 213;        // FILEMOPEN: the files picked
inline constexpr std::int16_t kMultiSendButton = 11;  // FILEMOPEN's Send

// ---- SETTERMINAL ----------------------------------------------------------------------
inline constexpr std::int16_t kModeDumbButton = 301;
inline constexpr std::int16_t kModeAnsiButton = 302;
inline constexpr std::int16_t kCp437Button = 311;
inline constexpr std::int16_t kUtf8Button = 312;

// ---- SETZMODEM ------------------------------------------------------------------------
inline constexpr std::int16_t kZmodemAutoStartBox = 321;
inline constexpr std::int16_t kZmodemResumeBox = 322;

// ---- STATUSWIN: the value fields the engines write ---------------------------------
inline constexpr std::int16_t kFieldProtocol = 223;
inline constexpr std::int16_t kFieldFilename = 224;
inline constexpr std::int16_t kFieldBytes = 225;
inline constexpr std::int16_t kFieldBlockcheck = 226;
inline constexpr std::int16_t kFieldTransferTime = 227;
inline constexpr std::int16_t kFieldBytesTransferred = 228;
inline constexpr std::int16_t kFieldBlocksTransferred = 229;
inline constexpr std::int16_t kFieldBlocksInFile = 230;
inline constexpr std::int16_t kFieldErrorCount = 231;
inline constexpr std::int16_t kFieldLastMessage = 232;
inline constexpr std::int16_t kFieldBytesAcknowledged = 233;   // right column of Bytes Transferred
inline constexpr std::int16_t kFieldBlocksAcknowledged = 234;  // right column of Blocks Transferred
inline constexpr std::int16_t kFirstStatusField = kFieldProtocol;
inline constexpr std::int16_t kLastStatusField = kFieldBlocksAcknowledged;
// The line under the fields that tells how to stop a transfer.
inline constexpr std::int16_t kStatusCancelHint = 235;

}  // namespace kestrel
