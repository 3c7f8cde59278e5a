/*
 * Tests the modem's command line on its own, with no socket and no real call. Characters go in
 * through Type, replies come out through TakeOutput, and what a line asks of the call lands in the
 * log of RecordingCalls. One table checks replies and call requests for typed lines, another
 * checks how the settings shape a result code handed straight to Report. Each test builds its own
 * interpreter, so settings do not carry over.
 */
#include "platform/modem/command_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::modem {
namespace {

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

// Records what the command line asked of the call.
class RecordingCalls final : public CallControl {
 public:
  // Raised by the test and cleared by EndCall. Dial leaves it alone, so a dial here does not turn
  // into a live call.
  bool up = false;
  std::vector<std::string> log;

  bool CallUp() const override { return up; }
  void EndCall() override {
    log.push_back("end");
    up = false;
  }
  void Dial(const DialTarget& t) override {
    log.push_back("dial " + t.host + ":" + std::to_string(t.port) + (t.telnet ? "" : " raw"));
  }
  void GoOnline() override { log.push_back("online"); }
};

// Returns only what this text produced, which relies on TakeOutput leaving nothing behind for the
// next call.
std::string TypeAll(CommandInterpreter& modem, const std::string& text) {
  for (unsigned char c : text) modem.Type(c);
  return modem.TakeOutput();
}

struct LineCase {
  const char* name;
  bool callUp;
  std::string typed;  // after echo has been turned off
  std::string shown;
  std::vector<std::string> log;
};

class CommandLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, GiveTheirResultsAndCalls) {
  const LineCase& c = GetParam();
  RecordingCalls calls;
  CommandInterpreter modem(calls);
  // Echo starts on, so this line still comes back before its OK. Taking that output here leaves
  // only the replies of the case itself to compare.
  ASSERT_EQ(TypeAll(modem, "ATE0\r"), "ATE0\r" + kOk);
  calls.up = c.callUp;
  EXPECT_EQ(TypeAll(modem, c.typed), c.shown);
  EXPECT_EQ(calls.log, c.log);
}

const std::string kLong(300, 'L');

// Settings made before an error stay: ATS7=9 Y S7=1 stores 9, fails at Y and does not reach S7=1,
// so the query shows 009. Each backspace removes one character: S7=9 less three leaves S, then
// 12=40 less one makes S12=4, shown as 004. ATH answers NO CARRIER when it ended a call and OK
// when there was none. An accepted dial or ATO prints nothing by itself.
INSTANTIATE_TEST_SUITE_P(
    Modem, CommandLines,
    ::testing::Values(
        LineCase{"BareAt", false, "AT\r", kOk, {}}, LineCase{"AnyCase", false, "aT\rAt e0 v1\r", kOk + kOk, {}},
        LineCase{"TextBeforeAtIgnored", false, "hello\rxxAT\r", kOk, {}},
        LineCase{"DigitResults", false, "ATV0\rAT\rATE7\r", "0\r0\r4\r", {}},
        LineCase{"QuietShowsNothing", false, "ATQ1\rAT\rATX9\r", "", {}},
        LineCase{"RegisterQuery", false, "ATS7?\r", "\r\n050\r\n" + kOk, {}},
        LineCase{"RegisterSetThenQuery", false, "ATS7=60S12=255 S7? S12?\r", "\r\n060\r\n\r\n255\r\n" + kOk, {}},
        LineCase{"RegisterValueTooLarge", false, "ATS12=256\r", kError, {}},
        LineCase{"NoSuchRegister", false, "ATS40=1\r", kError, {}},
        LineCase{"RegisterWithoutOperation", false, "ATS7\r", kError, {}},
        LineCase{"RegisterWithoutNumber", false, "ATS=1\r", kError, {}},
        LineCase{"OutOfRangeArguments",
                 false,
                 "ATX5\rATE2\rATH1\r&D3\rAT&D3\rAT&C2\rATL4\r",
                 kError + kError + kError + kError + kError + kError,
                 {}},
        LineCase{"UnknownCommand", false, "ATY\rAT&Q\rAT&\r", kError + kError + kError, {}},
        LineCase{"ErrorStopsTheLine", false, "ATS7=9 Y S7=1\rATS7?\r", kError + "\r\n009\r\n" + kOk, {}},
        LineCase{"BackspaceTakesBack", false, "ATS7=9\b\b\b12=40\bS12?\r", "\r\n004\r\n" + kOk, {}},
        LineCase{"OverlongLine", false, "AT" + kLong + "\rAT\r", kError + kOk, {}},
        LineCase{"SpeakerAccepted", false, "ATL2M1\r", kOk, {}},
        LineCase{"HangUpWithoutCall", false, "ATH\rATH0\r", kOk + kOk, {}},
        LineCase{"HangUpEndsCall", true, "ATH0\r", kNoCarrier, {"end"}},
        LineCase{"HangUpThenBadCommand", true, "ATHY\r", kError, {"end"}},
        LineCase{"OnlineWithoutCall", false, "ATO\r", kError, {}},
        LineCase{"OnlineWithCall", true, "ATO\rAT\r", kOk, {"online"}},
        LineCase{"DialTelnet", false, "ATDT 127.0.0.1:2323\r", "", {"dial 127.0.0.1:2323"}},
        LineCase{"DialDefaultPort", false, "atdtbbs.example.org\r", "", {"dial bbs.example.org:23"}},
        LineCase{"DialRaw", false, "ATDP*10.0.0.5:4001\r", "", {"dial 10.0.0.5:4001 raw"}},
        LineCase{"DialAfterSettings", false, "ATX4DT localhost:6400\r", "", {"dial localhost:6400"}},
        LineCase{"DialNothing", false, "ATDT\r", kError, {}},
        LineCase{"DialBadPort", false, "ATDT host:99999\rATDT host:\r", kError + kError, {}},
        LineCase{"DialDuringCall", true, "ATDT 127.0.0.1\r", kError, {}},
        LineCase{"ResetEndsCall", true, "ATZ\r", kOk, {"end"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CommandInterpreter, DefaultInitialisationStringIsAnsweredOkAndTakesEffect) {
  RecordingCalls calls;
  CommandInterpreter modem(calls);
  const std::string init = "ATE0 S7=60 S11=55 V1 X4 &D2\r";
  // Echo is on until the line has been executed.
  EXPECT_EQ(TypeAll(modem, init), init + kOk);
  const ModemSettings& s = modem.Settings();
  EXPECT_FALSE(s.echo);
  EXPECT_TRUE(s.verbose);
  EXPECT_EQ(s.resultSet, 4);
  EXPECT_EQ(s.dtr, DtrMode::HangUp);
  EXPECT_EQ(s.s[kRegConnectWait], 60);
  EXPECT_EQ(s.s[11], 55);
  // A bare OK, with no echoed AT before it, shows that E0 holds for the next line.
  EXPECT_EQ(TypeAll(modem, "AT\r"), kOk);
}

TEST(CommandInterpreter, ResetRestoresDefaults) {
  RecordingCalls calls;
  CommandInterpreter modem(calls);
  // Under V0 a reply is a digit and a carriage return, so the verbose OK after ATZ proves that the
  // reset came before the reply. ATZ itself is not echoed, since E0 still holds while it is typed.
  TypeAll(modem, "ATE0V0Q0X1&D0&C0S12=5S2=33\r");
  // The result is shown under the settings the reset brought back.
  EXPECT_EQ(TypeAll(modem, "ATZ\r"), kOk);
  const ModemSettings fresh;
  const ModemSettings& s = modem.Settings();
  EXPECT_EQ(s.echo, fresh.echo);
  EXPECT_EQ(s.verbose, fresh.verbose);
  EXPECT_EQ(s.resultSet, fresh.resultSet);
  EXPECT_EQ(s.dtr, fresh.dtr);
  EXPECT_EQ(s.carrierFollowsCall, fresh.carrierFollowsCall);
  EXPECT_EQ(s.s, fresh.s);
  EXPECT_EQ(fresh.s[kRegEscapeChar], '+');
  EXPECT_EQ(fresh.s[kRegGuardTime], 50);
  // ATZ asks for the call to end even though none is up, unlike ATH, which leaves the log empty in
  // that case.
  EXPECT_EQ(calls.log, std::vector<std::string>{"end"});
}

TEST(CommandInterpreter, IdentificationIsOneFramedLine) {
  RecordingCalls calls;
  CommandInterpreter modem(calls);
  TypeAll(modem, "ATE0\r");
  const std::string shown = TypeAll(modem, "ATI\r");
  // The 4 counts the CR LF on either side of the line, so a greater size means there is text
  // between them. This has to be an ASSERT: on a string shorter than kOk the subtraction below
  // would wrap and substr would throw.
  ASSERT_GT(shown.size(), 4 + kOk.size());
  EXPECT_EQ(shown.substr(0, 2), "\r\n");
  EXPECT_EQ(shown.substr(shown.size() - kOk.size()), kOk);
  EXPECT_NE(shown.find("Kestrel"), std::string::npos);
  EXPECT_EQ(TypeAll(modem, "ATI1\r"), kError);
}

TEST(CommandInterpreter, ChangedLineEndRegisterEndsLines) {
  RecordingCalls calls;
  CommandInterpreter modem(calls);
  TypeAll(modem, "ATE0S3=33\r");  // '!' now ends a line and frames results
  // Only the carriage return of the framing is replaced; the line feed stays.
  EXPECT_EQ(TypeAll(modem, "AT!"), "!\nOK!\n");
  // A carriage return is now a character of the line, and no command.
  EXPECT_EQ(TypeAll(modem, "AT\r"), "");
  EXPECT_EQ(TypeAll(modem, "!"), "!\nERROR!\n");
}

struct ReportCase {
  const char* name;
  std::string settings;
  ResultCode code;
  std::string shown;
};

class Results : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Results, AreShownAsTheSettingsSay) {
  const ReportCase& c = GetParam();
  RecordingCalls calls;
  CommandInterpreter modem(calls);
  TypeAll(modem, "ATE0" + c.settings + "\r");
  // The rate is set for every case, so the CONNECT cases that show none, at X0 and V0, prove that
  // the settings leave it out.
  modem.SetConnectRate(2400);
  modem.Report(c.code);
  EXPECT_EQ(modem.TakeOutput(), c.shown);
}

// The X level decides how much detail is shown: busy at X2 and no answer at X1 fall back to NO
// CARRIER, which is 3 in digits, while busy at X3 has its own digit 7. In Q1Q0 the later command
// wins, so the result is shown.
INSTANTIATE_TEST_SUITE_P(Modem, Results,
                         ::testing::Values(ReportCase{"ConnectWithRate", "Q1Q0", ResultCode::Connect,
                                                      "\r\nCONNECT 2400\r\n"},
                                           ReportCase{"ConnectAtX0", "X0", ResultCode::Connect, "\r\nCONNECT\r\n"},
                                           ReportCase{"ConnectDigit", "V0", ResultCode::Connect, "1\r"},
                                           ReportCase{"BusyAtX4", "X4", ResultCode::Busy, "\r\nBUSY\r\n"},
                                           ReportCase{"BusyAtX3Digit", "X3V0", ResultCode::Busy, "7\r"},
                                           ReportCase{"BusyBelowX3", "X2", ResultCode::Busy, "\r\nNO CARRIER\r\n"},
                                           ReportCase{"NoAnswerAtX4Digit", "V0", ResultCode::NoAnswer, "8\r"},
                                           ReportCase{"NoAnswerBelowX3", "X1V0", ResultCode::NoAnswer, "3\r"},
                                           ReportCase{"NoCarrierDigit", "V0", ResultCode::NoCarrier, "3\r"},
                                           ReportCase{"QuietHidesAll", "Q1", ResultCode::NoCarrier, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace platform::modem
