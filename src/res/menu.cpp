// The main window's menu bar. Each popup's last item closes that popup.
#include "res/menu.h"

#include "platform/win/api.h"
#include "res/ids.h"

namespace kestrel::res {

using platform::MenuItemTemplate;
using platform::MF_POPUP;

namespace {

constexpr MenuItemTemplate kFile[] = {
    {"&Save Configuration", kCmdSaveConfiguration, 0, {}},
    {"&About...", kCmdAbout, 0, {}},
    {"E&xit", kCmdExit, 0, {}},
    {"&Capture...", kCmdCapture, 0, {}},
};
constexpr MenuItemTemplate kSettings[] = {
    {"&Communication", kCmdCommunication, 0, {}},    {"&Modem", kCmdModem, 0, {}},
    {"&Keyboard Macros", kCmdKeyboardMacros, 0, {}}, {"&Terminal...", kCmdTerminal, 0, {}},
    {"&Zmodem...", kCmdZmodemSettings, 0, {}},
};
constexpr MenuItemTemplate kPhone[] = {
    {"&Dial A Number...", kCmdDialNumber, 0, {}},
    {"&Hangup Phone", kCmdHangup, 0, {}},
    {"Send &Break", kCmdSendBreak, 0, {}},
};
constexpr MenuItemTemplate kDownload[] = {
    {"&Sealink", kCmdDownloadSealink, 0, {}},
    {"&Xmodem", kCmdDownloadXmodem, 0, {}},
    {"&Zmodem", kCmdDownloadZmodem, 0, {}},
    {"&Ymodem", kCmdDownloadYmodem, 0, {}},
};
constexpr MenuItemTemplate kUpload[] = {
    {"&Sealink", kCmdUploadSealink, 0, {}},
    {"&Xmodem", kCmdUploadXmodem, 0, {}},
    {"&Zmodem", kCmdUploadZmodem, 0, {}},
    {"&Ymodem", kCmdUploadYmodem, 0, {}},
};

constexpr MenuItemTemplate kMenuBar[] = {
    {"&File", 0, MF_POPUP, kFile},         {"&Settings", 0, MF_POPUP, kSettings}, {"&Phone", 0, MF_POPUP, kPhone},
    {"&Download", 0, MF_POPUP, kDownload}, {"&Upload", 0, MF_POPUP, kUpload},
};

}  // namespace

const platform::MenuTemplate kMainMenu = {kMenuName, kMenuBar};

}  // namespace kestrel::res
