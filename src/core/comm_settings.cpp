#include "core/comm_settings.h"

#include "core/text_field.h"
#include "platform/windows.h"

namespace kestrel {

using namespace platform;

CommSettingsRecord CommSettings{};

namespace {

void PutWord(SettingsImage& image, std::size_t at, std::uint16_t value) {
  image[at] = static_cast<std::uint8_t>(value & 0xFF);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetWord(const SettingsImage& image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] | (image[at + 1] << 8));
}

}  // namespace

SettingsImage EncodeSettings(const CommSettingsRecord& s) {
  SettingsImage image{};
  const LineSettingsImage line = EncodeLineSettings(s.line);
  std::copy(line.begin(), line.end(), image.begin() + cfg::kLine);
  WriteTextField(&image[cfg::kInitString], s.initString);
  WriteTextField(&image[cfg::kDialCommand], s.dialCommand);
  WriteTextField(&image[cfg::kDialSuffix], s.dialSuffix);
  WriteTextField(&image[cfg::kConnectString], s.connectString);
  for (int i = 0; i < kNoConnectCount; ++i) {
    WriteTextField(&image[cfg::kNoConnect + i * kTextFieldSize], s.noConnect[i]);
  }
  WriteTextField(&image[cfg::kHangupString], s.hangupString);
  PutWord(image, cfg::kRedialTimeout, s.redialTimeout);
  PutWord(image, cfg::kRedialPause, s.redialPause);
  for (int i = 0; i < kMacroCount; ++i) {
    WriteTextField(&image[cfg::kMacros + i * kTextFieldSize], s.macros[i]);
  }
  image[cfg::kPort] = s.port;
  return image;
}

void DecodeSettings(const SettingsImage& image, CommSettingsRecord& s) {
  s.line = DecodeLineSettings(&image[cfg::kLine]);
  ReadTextField(s.initString, &image[cfg::kInitString]);
  ReadTextField(s.dialCommand, &image[cfg::kDialCommand]);
  ReadTextField(s.dialSuffix, &image[cfg::kDialSuffix]);
  ReadTextField(s.connectString, &image[cfg::kConnectString]);
  for (int i = 0; i < kNoConnectCount; ++i) {
    ReadTextField(s.noConnect[i], &image[cfg::kNoConnect + i * kTextFieldSize]);
  }
  ReadTextField(s.hangupString, &image[cfg::kHangupString]);
  s.redialTimeout = GetWord(image, cfg::kRedialTimeout);
  s.redialPause = GetWord(image, cfg::kRedialPause);
  for (int i = 0; i < kMacroCount; ++i) {
    ReadTextField(s.macros[i], &image[cfg::kMacros + i * kTextFieldSize]);
  }
  s.port = image[cfg::kPort];
}

CommSettingsRecord DefaultSettings() {
  CommSettingsRecord s{};
  s.line = LineSettings{1200, 8, 0, 1, 0, 1};
  SetTextField(s.initString, "ATE0 S7=60 S11=55 V1 X4 &D2!");
  SetTextField(s.dialCommand, "ATDT");
  SetTextField(s.dialSuffix, "!");
  SetTextField(s.connectString, "CONNECT");
  SetTextField(s.noConnect[0], "BUSY");
  SetTextField(s.noConnect[1], "VOICE");
  SetTextField(s.noConnect[2], "NO CARRIER");
  SetTextField(s.noConnect[3], "");
  SetTextField(s.hangupString, "~~~+++~~~ATH0!");
  s.redialTimeout = 30;
  s.redialPause = 2;
  s.port = 1;
  return s;
}

}  // namespace kestrel
